// The lines the server writes: JSON-RPC envelopes with their members in the order of the MCP
// records ("jsonrpc", "id", "result"/"error"; "jsonrpc", "method", "params"), one message per
// line, each ending with a line feed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/context.hpp"
#include "mcp/message.hpp"

namespace korvane::mcp {

// `result_json` is the result object's compact JSON text, spliced in as it is.
[[nodiscard]] std::string response_line(const RequestId& id, std::string_view result_json);
// The same line, built around `result_json` in its own string: a large result is not copied
// when the string has room behind it for the envelope.
[[nodiscard]] std::string response_line_around(const RequestId& id, std::string result_json);

// {"jsonrpc":"2.0","id":...,"error":{"code":...,"message":...}}; without "id" when absent.
[[nodiscard]] std::string error_line(const std::optional<RequestId>& id, const ErrorAnswer& error);

// {"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}}
[[nodiscard]] std::string parse_error_line();

[[nodiscard]] std::string notification_line(std::string_view method, const json::Object& params);

// The compact JSON of an error answer: {"code":...,"message":...}.
[[nodiscard]] std::string error_json(const ErrorAnswer& error);
// The error as log lines show it: with its logged message where it has one.
[[nodiscard]] std::string logged_error_json(const ErrorAnswer& error);

}  // namespace korvane::mcp
