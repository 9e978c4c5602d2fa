// One tools/call as handed to a tool's call step, and what the step gives back.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "json/value.hpp"
#include "mcp/context.hpp"

namespace korvane::server {

class ControlServer;

// The tool result: exactly one text item and the error flag. It is kept in the form the answer
// carries it, {"content":[{"type":"text","text":...}],"isError":...}, so that a large result is
// written straight into that form and never held a second time.
class CallToolResult {
 public:
  CallToolResult() : CallToolResult(std::string_view()) {}
  // A result with the text `text`.
  CallToolResult(std::string_view text, bool is_error = false);  // NOLINT: a text is a result

  // A result whose text `write_text` appends to the string it is given, escaped as the inside
  // of a JSON string literal (without its quotes). `size_hint`: about how long that will be.
  template <class WriteText>
  static CallToolResult from_escaped(WriteText&& write_text, bool is_error,
                                     std::size_t size_hint = 0) {
    std::string wire = wire_start(size_hint);
    wire += '"';
    std::forward<WriteText>(write_text)(wire);
    wire += '"';
    return CallToolResult(Wire{}, finish_wire(std::move(wire), is_error), is_error);
  }

  [[nodiscard]] std::string text() const;
  [[nodiscard]] bool is_error() const noexcept { return is_error_; }
  // The wire form, members in MCP record order. The rvalue form hands over its string, which
  // has room left behind its end for the answer's envelope.
  [[nodiscard]] const std::string& to_wire_json() const& { return wire_; }
  [[nodiscard]] std::string to_wire_json() && { return std::move(wire_); }

  friend bool operator==(const CallToolResult&, const CallToolResult&) = default;
  friend std::ostream& operator<<(std::ostream& out, const CallToolResult& result);

 private:
  struct Wire {};
  CallToolResult(Wire, std::string wire, bool is_error) noexcept
      : wire_(std::move(wire)), is_error_(is_error) {}
  // The wire form up to the text's string literal, with room for `size_hint` more bytes.
  static std::string wire_start(std::size_t size_hint);
  // Closes the form after the text's literal.
  static std::string finish_wire(std::string wire, bool is_error);

  std::string wire_;
  bool is_error_ = false;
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
