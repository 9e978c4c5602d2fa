// The server's tool registry: every tool of the catalogue with its input schema and its call
// step, whose handler relays the call to the Korvane application. Built once at start-up.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "bridge/bridge.hpp"
#include "json/value.hpp"
#include "schema/json_schema.hpp"
#include "server/tool_registry.hpp"

namespace korvane::tools {

using SharedSchema = std::shared_ptr<const json::Object>;

// The input schemas made during one registry build: each argument record's schema is made once
// and the same object is shared by every tool that uses the record. Used by one thread only.
class SchemaCache {
 public:
  template <schema::ArgumentRecord Record>
  [[nodiscard]] std::expected<SharedSchema, std::string> cached_input_schema() {
    return lookup(typeid(Record), [] { return json::Value(schema::input_schema<Record>()); });
  }

  // The schema stored for `type`, made by `make` and stored when there is none yet. A schema
  // that cannot be made, or that is not an object, gives the description of that fault.
  [[nodiscard]] std::expected<SharedSchema, std::string> lookup(
      std::type_index type, const std::function<json::Value()>& make);

 private:
  std::unordered_map<std::type_index, SharedSchema> schemas_;
};

// The input schema of a tool without arguments, {"properties":{},"type":"object"}; a new
// object on every call.
[[nodiscard]] SharedSchema empty_object_schema();

// The registry of every tool of the catalogue; the handlers keep `bridge_config` for their
// calls. A fault is a start-up fault that must stop the program (status 101) before the MCP
// connection is served; with the catalogue's records none can occur.
[[nodiscard]] std::expected<server::ToolRegistry, std::string> build_tool_registry(
    bridge::BridgeConfig bridge_config);

}  // namespace korvane::tools
