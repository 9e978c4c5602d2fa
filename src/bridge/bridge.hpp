// The bridge client's working layer: the settings every call reads, one authenticated pipe
// connection with its requests, and the whole call a tool makes (token, connect, authenticate,
// one request, close). Failures are BridgeError values; nothing is retried.
//
// Everything runs on the caller's executor, the waits as coroutines. Their parameters are taken
// by value: a coroutine must own what it reads after its first suspension.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "bridge/deadlines.hpp"
#include "bridge/error.hpp"
#include "bridge/result_value.hpp"
#include "bridge/transport.hpp"
#include "json/value.hpp"

namespace korvane::bridge {

// A call's outcome: the reply's result (as decode_response or RpcResponse::read_value left it)
// or the failure.
using BridgeResult = std::expected<ResultValue, BridgeError>;

// Built once at start and read by every call; nothing changes it afterwards.
struct BridgeConfig {
  std::string endpoint = R"(\\.\pipe\korvane.bridge)";
  std::chrono::nanoseconds timeout = std::chrono::seconds(65);
  // Where the token is read; empty: beside the running executable's installation. Only tests
  // set it, so that calls inside one test process find their own token.
  std::optional<std::filesystem::path> token_file;

  // The token for one call, read afresh every time; `NotRunning` when it cannot be read.
  [[nodiscard]] std::expected<std::string, BridgeError> resolve_token() const;
  // One whole call: token, connect, authenticate, `method` with `params`, close.
  asio::awaitable<BridgeResult> call(std::string method, json::Value params) const;
};

// One open pipe connection; it belongs to the call that opened it, and dropping it closes the
// pipe, also when the caller abandons an operation at a deadline.
class BridgeConnection {
 public:
  // Receives the params of one notification (null when it has none) and completes when the
  // notification has been dealt with.
  using NotificationHandler = std::function<asio::awaitable<void>(json::Value params)>;

  // Opens the pipe for `executor`'s loop; connecting never waits.
  static std::expected<BridgeConnection, BridgeError> connect(const asio::any_io_executor& executor,
                                                              std::string_view endpoint,
                                                              std::chrono::nanoseconds timeout);

  // "bridge.auth" with {"token": token}; succeeds only on a result object whose "ok" is true.
  asio::awaitable<std::expected<void, BridgeError>> authenticate(std::string token);
  // One request and its one reply line, awaited for at most the timeout after the write.
  asio::awaitable<BridgeResult> request(std::string method, json::Value params);
  // One request whose reply may be preceded by notifications: each one whose "method" is
  // `notification_method` goes to `on_notification`, awaited before the next line is read;
  // every line gets the full timeout anew.
  asio::awaitable<BridgeResult> request_streaming(std::string method, json::Value params,
                                                  std::string notification_method,
                                                  NotificationHandler on_notification);

 private:
  BridgeConnection(PipeTransport transport, std::chrono::nanoseconds timeout,
                   ReplyDeadlines::Hold deadlines)
      : transport_(std::move(transport)), timeout_(timeout), deadlines_(std::move(deadlines)) {}

  // Writes `line`, the request `method` under `id`, and reads its one reply.
  asio::awaitable<BridgeResult> exchange(std::string line, std::string method, std::int64_t id);
  // Writes what the pipe takes of `line` at once and removes it from `line`.
  std::expected<void, BridgeError> write_at_once(std::string& line);

  PipeTransport transport_;
  std::chrono::nanoseconds timeout_;
  ReplyDeadlines::Hold deadlines_;  // of the loop the connection was opened on
  std::int64_t next_id_ = 1;
};

}  // namespace korvane::bridge
