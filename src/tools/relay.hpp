// The tools that are relayed with one plain bridge request: the shared bridge call, which turns
// the request's outcome into the tool result, and the handlers that build each tool's bridge
// parameters from its argument record.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "bridge/bridge.hpp"
#include "json/value.hpp"
#include "schema/parameters.hpp"
#include "schema/steps.hpp"
#include "server/tool_call.hpp"

namespace korvane::tools {

// The target of the tool set's log events.
inline constexpr std::string_view log_target = "korvane_mcp::server";

// The tool result of a bridge call's outcome, which it takes over: the result written as
// indented JSON, or the error's user text flagged as an error.
[[nodiscard]] server::CallToolResult tool_result(bridge::BridgeResult outcome);

// One bridge call of `method` with `params`, and its tool result as the pending answer of a
// call step. A failure is logged at DEBUG ("bridge call failed", with the method and the
// error's log text; never a parameter value).
server::PendingAnswer call_bridge(std::shared_ptr<const bridge::BridgeConfig> config,
                                  std::string method, json::Value params);

// A tool result as the pending answer of a call step.
server::PendingAnswer pending(asio::awaitable<server::CallToolResult> result);

// The handler of a tool with an argument record: the record's fields become the bridge
// parameters by its field table (camelCase keys, optional fields without a value left out).
// `method` is viewed, not copied: it must outlive the handler (the catalogue's constants do).
template <schema::ArgumentRecord Record>
[[nodiscard]] schema::RecordHandler<Record> relay_handler(
    std::shared_ptr<const bridge::BridgeConfig> config, std::string_view method) {
  return [config = std::move(config), method](Record record, schema::ServerRef) {
    return call_bridge(config, std::string(method), schema::bridge_parameters(record));
  };
}

// The handler of a tool without arguments: its parameters are the empty object. `method` as
// above.
[[nodiscard]] schema::ServerHandler relay_handler(
    std::shared_ptr<const bridge::BridgeConfig> config, std::string_view method);

}  // namespace korvane::tools
