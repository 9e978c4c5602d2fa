/*
 * Walks the catalogue once and gives each tool definition an input schema and a call step, both
 * chosen at compile time from the definition's argument record type. The schema cache lives only
 * as long as the build; the finished tools keep their schemas alive through shared pointers. All
 * handlers share one constant copy of the bridge configuration. The first fault takes the place of
 * the whole registry, so a partly filled one is never returned.
 */
#include "tools/registry.hpp"

#include <exception>
#include <type_traits>
#include <utility>

#include "json/writer.hpp"
#include "schema/steps.hpp"
#include "tools/catalogue.hpp"
#include "tools/install.hpp"
#include "tools/relay.hpp"

namespace korvane::tools {

namespace {

using Config = std::shared_ptr<const bridge::BridgeConfig>;

template <class Record>
server::CallStep call_step(const ToolDef<Record>& def, const Config& config) {
  if constexpr (std::is_same_v<Record, NoArguments>) {
    return schema::bind_step(schema::no_arguments_call, relay_handler(config, def.method));
  } else if constexpr (std::is_same_v<Record, schema::PackageInstallArgs>) {
    // `def.method` plays no part in this branch: the install handler takes only the configuration
    // and names its bridge request itself.
    return schema::bind_step(schema::install_package_call, install_handler(config));
  } else {
    return schema::bind_step(&schema::record_step<Record>,
                             relay_handler<Record>(config, def.method));
  }
}

template <class Record>
std::expected<SharedSchema, std::string> input_schema_of(SchemaCache& cache) {
  if constexpr (std::is_same_v<Record, NoArguments>) {
    return empty_object_schema();
  } else {
    return cache.cached_input_schema<Record>();
  }
}

}  // namespace

std::expected<SharedSchema, std::string> SchemaCache::lookup(
    std::type_index type, const std::function<json::Value()>& make) {
  if (auto found = schemas_.find(type); found != schemas_.end())
    return found->second;
  json::Value made;
  try {
    made = make();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("failed to serialize schema: ") + e.what());
  }
  // This has to come before the as_object() below, which relies on it. Both fault returns leave
  // the cache without an entry, so a later lookup of the type would call `make` again.
  if (!made.is_object()) {
    return std::unexpected(
        "Schema serialization produced non-object value: expected JSON object but got " +
        json::to_compact(made));
  }
  auto stored = std::make_shared<const json::Object>(std::move(made).as_object());
  schemas_.insert_or_assign(type, stored);
  return stored;
}

SharedSchema empty_object_schema() {
  return std::make_shared<const json::Object>(
      json::Object{{"properties", json::Object{}}, {"type", "object"}});
}

std::expected<server::ToolRegistry, std::string> build_tool_registry(
    bridge::BridgeConfig bridge_config) {
  const Config config = std::make_shared<const bridge::BridgeConfig>(std::move(bridge_config));
  SchemaCache cache;
  server::ToolRegistry registry;
  // Empty means no fault so far. That works because both fault texts of lookup() begin with fixed
  // words and so are never empty.
  std::string fault;
  for_each_tool([&](const auto& def) {
    using Record = typename std::remove_cvref_t<decltype(def)>::RecordType;
    // A return leaves only this lambda, not the walk, so the definitions after a fault are passed
    // over and the first fault's text stands.
    if (!fault.empty())
      return;
    std::expected<SharedSchema, std::string> input_schema = input_schema_of<Record>(cache);
    if (!input_schema) {
      fault = std::move(input_schema.error());
      return;
    }
    server::Tool tool{std::string(def.name), std::string(def.description), std::move(*input_schema),
                      std::nullopt};
    registry.insert(server::ToolEntry{
        std::move(tool), std::make_shared<const server::CallStep>(call_step(def, config))});
  });
  if (!fault.empty())
    return std::unexpected(std::move(fault));
  return registry;
}

}  // namespace korvane::tools
