// One tools/call as handed to a tool's call step, and what the step gives back.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "json/value.hpp"
#include "mcp/context.hpp"

namespace korvane::server {

class ControlServer;

// The tool result: exactly one text item and the error flag.
struct CallToolResult {
  std::string text;
  bool is_error = false;

  // As a JSON value, whose objects sort their keys: {"content":[{"text":...,"type":"text"}],...}
  [[nodiscard]] json::Value to_json() const;
  // The wire form, members in MCP record order:
  // {"content":[{"type":"text","text":...}],"isError":...}
  [[nodiscard]] std::string to_wire_json() const;
  friend bool operator==(const CallToolResult&, const CallToolResult&) = default;
};

using ToolAnswer = std::expected<CallToolResult, mcp::ErrorAnswer>;

// A call step reads the arguments before it returns, then hands back this awaitable: either
// already resolved to the invalid-parameters error, or the tool's handler bound to its record.
using PendingAnswer = asio::awaitable<ToolAnswer>;

struct ToolCall {
  mcp::RequestContext request_context;
  std::shared_ptr<const ControlServer> server;
  std::string name;
  std::optional<json::Object> arguments;
  std::optional<json::Object> task;  // always absent when a step receives the call
};

}  // namespace korvane::server

namespace korvane::server {

// A tool's call step: takes the call over, reads its arguments, returns the pending answer.
using CallStep = std::function<PendingAnswer(ToolCall)>;

}  // namespace korvane::server
