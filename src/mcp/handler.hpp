// What the MCP connection asks of the server behind it: the answer to every request.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "mcp/context.hpp"
#include "mcp/message.hpp"

namespace korvane::mcp {

// Log targets of the connection: the serving loop, request handling and the transport.
inline constexpr std::string_view service_log_target = "mcp::service";
inline constexpr std::string_view handler_log_target = "mcp::handler";
inline constexpr std::string_view transport_log_target = "mcp::transport";

// The answer to initialize, written with its keys in this order.
struct InitializeResult {
  std::string protocol_version;
  std::string capabilities_json;  // compact JSON text of the capabilities object
  std::string server_name;
  std::string server_version;
  std::string instructions;

  [[nodiscard]] std::string to_json() const;
};

// A result already serialised as compact JSON, its members in the order of its MCP record.
struct JsonText {
  std::string text;
};

using ServerResult = std::variant<InitializeResult, JsonText>;
using RequestAnswer = std::expected<ServerResult, ErrorAnswer>;

// The compact JSON text of a result; the rvalue form hands over the text a JsonText holds.
[[nodiscard]] std::string result_json(const ServerResult& result);
[[nodiscard]] std::string result_json(ServerResult&& result);

// Called by the connection from a task of each request's own; any number run at once, so an
// implementation must be safe to call concurrently. An exception thrown here only costs the
// request its answer.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;
  // `request.params` no longer holds "_meta": that went into `context.meta`.
  virtual asio::awaitable<RequestAnswer> answer_request(ClientRequest request,
                                                        RequestContext context) = 0;
};

}  // namespace korvane::mcp
