#include "bridge/bridge.hpp"

#include <memory>
#include <utility>
#include <variant>

#include <asio/cancellation_type.hpp>
#include <asio/this_coro.hpp>

#include "bridge/deadlines.hpp"
#include "bridge/protocol.hpp"
#include "log/log.hpp"
#include "paths/token.hpp"

namespace korvane::bridge {
namespace {

constexpr std::string_view log_target = "korvane_mcp::bridge";

using Line = std::expected<std::optional<std::string>, IoError>;

// A wait for a reply line under its deadline: when the deadline passes first, the
// transport's read is cancelled.
struct ReplyWait final : ReplyDeadlines::Entry {
  ReplyWait(ReplyDeadlines& deadlines, ReplyDeadlines::Clock::time_point deadline,
            PipeTransport& transport)
      : Entry(deadlines, deadline, &expire), transport(transport) {}

  static void expire(Entry& entry) { static_cast<ReplyWait&>(entry).transport.cancel(); }

  PipeTransport& transport;
};

// An unsolicited message of the application: an object with a "method" member and no "id",
// or a null one.
bool is_notification(const json::Value& value) {
  if (value.find("method") == nullptr)
    return false;
  const json::Value* id = value.find("id");
  return id == nullptr || id->is_null();
}

// The reply's outcome: its result, or its error turned into a BridgeError.
BridgeResult settle(const std::string& method, RpcResponse response, std::string_view success) {
  auto result = std::move(response).into_result();
  if (result) {
    KORVANE_LOG(log::Level::Debug, log_target, success, {log::string("method", method)});
    return std::move(*result);
  }
  KORVANE_LOG(
      log::Level::Warn, log_target, "bridge returned an error",
      {log::string("method", method), log::display("code", std::to_string(result.error().code))});
  return std::unexpected(BridgeError::from_rpc(std::move(result.error())));
}

}  // namespace

std::expected<std::string, BridgeError> BridgeConfig::resolve_token() const {
  std::optional<std::string> token =
      token_file ? paths::read_token_at(*token_file) : paths::read_token();
  if (!token)
    return std::unexpected(BridgeError::not_running());
  return std::move(*token);
}

asio::awaitable<BridgeResult> BridgeConfig::call(std::string method, json::Value params) const {
  // The token and the connection live in this frame and go when the call ends, on every path.
  auto token = resolve_token();
  if (!token)
    co_return std::unexpected(std::move(token.error()));
  auto connecting = BridgeConnection::connect(endpoint, timeout);
  auto connection = co_await std::move(connecting);
  if (!connection)
    co_return std::unexpected(std::move(connection.error()));
  auto authenticating = connection->authenticate(std::move(*token));
  auto authenticated = co_await std::move(authenticating);
  if (!authenticated)
    co_return std::unexpected(std::move(authenticated.error()));
  auto requesting = connection->request(std::move(method), std::move(params));
  co_return co_await std::move(requesting);
}

asio::awaitable<std::expected<BridgeConnection, BridgeError>> BridgeConnection::connect(
    std::string endpoint, std::chrono::nanoseconds timeout) {
  KORVANE_LOG(log::Level::Debug, log_target, "connecting to Korvane bridge",
              {log::string("endpoint", endpoint)});
  auto opening = PipeTransport::open(std::move(endpoint));
  std::optional<PipeTransport> transport = co_await std::move(opening);
  if (!transport)
    co_return std::unexpected(BridgeError::not_running());
  co_return BridgeConnection(std::move(*transport), timeout,
                             ReplyDeadlines::Hold(co_await asio::this_coro::executor));
}

asio::awaitable<std::expected<void, BridgeError>> BridgeConnection::authenticate(
    std::string token) {
  KORVANE_LOG(log::Level::Debug, log_target, "authenticating with Korvane bridge");
  json::Object params;
  params.push_back("token", json::Value(std::move(token)));
  auto requesting = request("bridge.auth", json::Value(std::move(params)));
  const BridgeResult result = co_await std::move(requesting);
  if (!result)
    co_return std::unexpected(result.error());
  const json::Value* ok = result->find("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) {
    KORVANE_LOG(log::Level::Debug, log_target, "bridge authentication succeeded");
    co_return std::expected<void, BridgeError>();
  }
  KORVANE_LOG(log::Level::Warn, log_target, "bridge authentication returned unexpected result");
  co_return std::unexpected(BridgeError::auth_failed());
}

asio::awaitable<BridgeResult> BridgeConnection::request(std::string method, json::Value params) {
  auto sending = send(method, std::move(params), "sending bridge request");
  auto sent = co_await std::move(sending);
  if (!sent)
    co_return std::unexpected(std::move(sent.error()));
  // Only this one line is read; whatever follows it on the pipe is never looked at.
  auto receiving = receive(method);
  auto line = co_await std::move(receiving);
  if (!line)
    co_return std::unexpected(std::move(line.error()));
  auto response = decode_response(*line);
  if (!response)
    co_return std::unexpected(BridgeError::protocol(response.error().describe()));
  co_return settle(method, std::move(*response), "bridge request succeeded");
}

asio::awaitable<BridgeResult> BridgeConnection::request_streaming(
    std::string method, json::Value params, std::string notification_method,
    NotificationHandler on_notification) {
  auto sending =
      send(method, std::move(params), "sending bridge request (streaming notifications)");
  auto sent = co_await std::move(sending);
  if (!sent)
    co_return std::unexpected(std::move(sent.error()));
  for (;;) {
    // Every line gets the whole timeout; the time the handler takes is not counted.
    auto receiving = receive(method);
    auto line = co_await std::move(receiving);
    if (!line)
      co_return std::unexpected(std::move(line.error()));
    auto value = read_line_value(*line);
    if (!value)
      co_return std::unexpected(BridgeError::protocol(std::move(value.error())));
    if (is_notification(*value)) {
      const json::Value* name = value->find("method");
      if (name->is_string() && name->as_string() == notification_method && on_notification) {
        json::Value* notification_params = value->as_object().find("params");
        json::Value handed =
            notification_params != nullptr ? std::move(*notification_params) : json::Value();
        auto handling = on_notification(std::move(handed));
        co_await std::move(handling);
      }
      continue;
    }
    auto response = RpcResponse::read_value(std::move(*value));
    if (!response)
      co_return std::unexpected(BridgeError::protocol(std::move(response.error())));
    co_return settle(method, std::move(*response), "bridge streaming request succeeded");
  }
}

asio::awaitable<std::expected<void, BridgeError>> BridgeConnection::send(std::string method,
                                                                         json::Value params,
                                                                         std::string_view message) {
  const std::int64_t id = next_id_++;
  auto line = encode_request(id, method, std::move(params));
  if (!line)
    co_return std::unexpected(BridgeError::protocol(line.error().describe()));
  KORVANE_LOG(log::Level::Debug, log_target, message,
              {log::string("method", method), log::display("id", std::to_string(id))});
  auto writing = transport_.send_line(std::move(*line));
  auto written = co_await std::move(writing);
  if (!written)
    co_return std::unexpected(BridgeError::io(std::move(written.error())));
  co_return std::expected<void, BridgeError>();
}

asio::awaitable<std::expected<std::string, BridgeError>> BridgeConnection::receive(
    std::string method) {
  // The deadline starts now, after the write: only the wait for the reply is bounded.
  const ReplyWait wait(deadlines_.queue(),
                       ReplyDeadlines::Clock::now() +
                           std::chrono::duration_cast<ReplyDeadlines::Clock::duration>(timeout_),
                       transport_);
  auto receiving = transport_.receive_line();
  Line line = co_await std::move(receiving);
  // A caller that dropped us at its own deadline gets no events; the read was cancelled and
  // the pipe closes with the connection.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    co_return std::unexpected(BridgeError::timeout());
  // What the read gave before the deadline passed stands, a line above all, even when the
  // deadline passed too before this coroutine went on.
  if (!line && wait.expired() && PipeTransport::aborted(line.error())) {
    KORVANE_LOG(log::Level::Warn, log_target, "bridge request timed out",
                {log::string("method", method)});
    co_return std::unexpected(BridgeError::timeout());
  }
  if (!line)
    co_return std::unexpected(BridgeError::io(std::move(line.error())));
  if (!*line) {
    KORVANE_LOG(log::Level::Warn, log_target, "bridge closed the connection (EOF)",
                {log::string("method", method)});
    co_return std::unexpected(BridgeError::not_running());
  }
  co_return std::move(**line);
}

}  // namespace korvane::bridge
