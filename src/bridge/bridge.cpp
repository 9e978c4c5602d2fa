#include "bridge/bridge.hpp"

#include <utility>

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

// A wait for a reply line, from now for at most `timeout`: when the deadline passes first, the
// transport's read is cancelled. It lives in the waiting coroutine's frame.
struct ReplyWait final : ReplyDeadlines::Entry {
  ReplyWait(ReplyDeadlines& deadlines, std::chrono::nanoseconds timeout, PipeTransport& transport)
      : Entry(deadlines,
              ReplyDeadlines::Clock::now() +
                  std::chrono::duration_cast<ReplyDeadlines::Clock::duration>(timeout),
              &expire),
        transport(transport) {}

  static void expire(Entry& entry) { static_cast<ReplyWait&>(entry).transport.cancel(); }

  PipeTransport& transport;
};

// What a reply wait gave: the line, or `Timeout` or `NotRunning` (the application closed the
// pipe) with their WARN events, or `Io`. `cancelled`: the caller dropped the wait at its own
// deadline, which gets no events.
std::expected<std::string, BridgeError> received(Line line, const ReplyWait& wait, bool cancelled,
                                                 std::string_view method) {
  if (cancelled)
    return std::unexpected(BridgeError::timeout());
  // What the read gave before the deadline passed stands, a line above all, even when the
  // deadline passed too before the wait went on.
  if (!line && wait.expired() && PipeTransport::aborted(line.error())) {
    KORVANE_LOG(log::Level::Warn, log_target, "bridge request timed out",
                {log::string("method", std::string(method))});
    return std::unexpected(BridgeError::timeout());
  }
  if (!line)
    return std::unexpected(BridgeError::io(std::move(line.error())));
  if (!*line) {
    KORVANE_LOG(log::Level::Warn, log_target, "bridge closed the connection (EOF)",
                {log::string("method", std::string(method))});
    return std::unexpected(BridgeError::not_running());
  }
  return std::move(**line);
}

bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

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

asio::awaitable<BridgeResult> failed(BridgeError error) {
  co_return std::unexpected(std::move(error));
}

void log_sending(std::string_view method, std::int64_t id, std::string_view message) {
  KORVANE_LOG(log::Level::Debug, log_target, message,
              {log::string("method", std::string(method)), log::display("id", std::to_string(id))});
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
  auto connection =
      BridgeConnection::connect(co_await asio::this_coro::executor, endpoint, timeout);
  if (!connection)
    co_return std::unexpected(std::move(connection.error()));
  auto authenticating = connection->authenticate(std::move(*token));
  auto authenticated = co_await std::move(authenticating);
  if (!authenticated)
    co_return std::unexpected(std::move(authenticated.error()));
  auto requesting = connection->request(std::move(method), std::move(params));
  co_return co_await std::move(requesting);
}

std::expected<BridgeConnection, BridgeError> BridgeConnection::connect(
    const asio::any_io_executor& executor, std::string_view endpoint,
    std::chrono::nanoseconds timeout) {
  KORVANE_LOG(log::Level::Debug, log_target, "connecting to Korvane bridge",
              {log::string("endpoint", std::string(endpoint))});
  std::optional<PipeTransport> transport = PipeTransport::open(executor, endpoint);
  if (!transport)
    return std::unexpected(BridgeError::not_running());
  return BridgeConnection(std::move(*transport), timeout, ReplyDeadlines::Hold(executor));
}

asio::awaitable<std::expected<void, BridgeError>> BridgeConnection::authenticate(
    std::string token) {
  KORVANE_LOG(log::Level::Debug, log_target, "authenticating with Korvane bridge");
  const std::int64_t id = next_id_++;
  auto requesting = exchange(encode_auth_request(id, token), "bridge.auth", id);
  const BridgeResult result = co_await std::move(requesting);
  if (!result)
    co_return std::unexpected(result.error());
  if (result->member_is_true("ok")) {
    KORVANE_LOG(log::Level::Debug, log_target, "bridge authentication succeeded");
    co_return std::expected<void, BridgeError>();
  }
  KORVANE_LOG(log::Level::Warn, log_target, "bridge authentication returned unexpected result");
  co_return std::unexpected(BridgeError::auth_failed());
}

asio::awaitable<BridgeResult> BridgeConnection::request(std::string method, json::Value params) {
  const std::int64_t id = next_id_++;
  auto line = encode_request(id, method, std::move(params));
  if (!line)
    return failed(BridgeError::protocol(line.error().describe()));
  return exchange(std::move(*line), std::move(method), id);
}

std::expected<void, BridgeError> BridgeConnection::write_at_once(std::string& line) {
  std::optional<IoError> failure;
  const std::size_t taken = transport_.write_now(line, failure);
  if (failure)
    return std::unexpected(BridgeError::io(std::move(*failure)));
  line.erase(0, taken);
  return {};
}

asio::awaitable<BridgeResult> BridgeConnection::exchange(std::string line, std::string method,
                                                         std::int64_t id) {
  log_sending(method, id, "sending bridge request");
  // A request line is as a rule written at once; what the pipe does not take then is waited
  // for.
  if (auto written = write_at_once(line); !written)
    co_return std::unexpected(std::move(written.error()));
  if (!line.empty()) {
    auto writing = transport_.send_line(std::move(line));
    auto written = co_await std::move(writing);
    if (!written)
      co_return std::unexpected(BridgeError::io(std::move(written.error())));
  }
  // Only this one line is read; whatever follows it on the pipe is never looked at.
  const ReplyWait wait(deadlines_.queue(), timeout_, transport_);
  auto receiving = transport_.receive_line();
  Line got = co_await std::move(receiving);
  auto reply = received(std::move(got), wait,
                        cancelled(co_await asio::this_coro::cancellation_state), method);
  if (!reply)
    co_return std::unexpected(std::move(reply.error()));
  auto response = decode_response(std::move(*reply));
  if (!response)
    co_return std::unexpected(BridgeError::protocol(response.error().describe()));
  co_return settle(method, std::move(*response), "bridge request succeeded");
}

asio::awaitable<BridgeResult> BridgeConnection::request_streaming(
    std::string method, json::Value params, std::string notification_method,
    NotificationHandler on_notification) {
  const std::int64_t id = next_id_++;
  auto line = encode_request(id, method, std::move(params));
  if (!line)
    co_return std::unexpected(BridgeError::protocol(line.error().describe()));
  log_sending(method, id, "sending bridge request (streaming notifications)");
  if (auto written = write_at_once(*line); !written)
    co_return std::unexpected(std::move(written.error()));
  if (!line->empty()) {
    auto writing = transport_.send_line(std::move(*line));
    auto written = co_await std::move(writing);
    if (!written)
      co_return std::unexpected(BridgeError::io(std::move(written.error())));
  }
  for (;;) {
    // Every line gets the whole timeout; the time the handler takes is not counted.
    std::expected<std::string, BridgeError> reply;
    {
      const ReplyWait wait(deadlines_.queue(), timeout_, transport_);
      auto receiving = transport_.receive_line();
      Line got = co_await std::move(receiving);
      reply = received(std::move(got), wait,
                       cancelled(co_await asio::this_coro::cancellation_state), method);
    }
    if (!reply)
      co_return std::unexpected(std::move(reply.error()));
    auto value = read_line_value(*reply);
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

}  // namespace korvane::bridge
