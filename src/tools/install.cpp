#include "tools/install.hpp"

#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "mcp/peer.hpp"
#include "schema/parameters.hpp"
#include "tools/relay.hpp"

namespace korvane::tools {

namespace {

using bridge::BridgeConfig;
using bridge::BridgeConnection;
using bridge::BridgeError;
using bridge::BridgeResult;

constexpr std::string_view install_method = "package.install";
// The name used on the bridge's side; the client receives the same events as
// "notifications/progress".
constexpr std::string_view progress_method = "package.progress";

// Expects a number. Integers are held apart from doubles, so each form is tried in turn; above
// 2^53 the conversion may round.
double number_value(const json::Value& number) {
  if (const std::uint64_t* n = number.if_unsigned())
    return static_cast<double>(*n);
  if (const std::int64_t* n = number.if_negative())
    return static_cast<double>(*n);
  return number.as_double();
}

// Completes when `deadline` has passed, then lets whatever else became ready at that moment
// (the exchange's last line) run first.
asio::awaitable<void> deadline_passes(std::chrono::steady_clock::time_point deadline) {
  // The deadline is a point in time, so time spent before this coroutine starts counts against it.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace

// Accepts a string or an integer that fits a signed 64-bit value: 9223372036854775807 is kept,
// while 9223372036854775808, 1.5 and null give no token. The value is returned in its own JSON
// type, so that the client can match it with the one it sent.
std::optional<json::Value> progress_token(const json::Object& meta) {
  const json::Value* token = meta.find("progressToken");
  if (token == nullptr)
    return std::nullopt;
  if (token->is_string() || token->if_negative() != nullptr)
    return *token;
  if (const std::uint64_t* n = token->if_unsigned();
      n != nullptr && *n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return *token;
  }
  return std::nullopt;
}

ProgressTarget progress_target(const mcp::RequestContext& context) {
  return ProgressTarget{progress_token(context.meta), context.peer};
}

json::Object progress_params(const json::Value& params, std::uint32_t count,
                             const json::Value& token) {
  json::Object out;
  if (const json::Value* message = params.find("message"); message && message->is_string())
    out.insert_or_assign("message", *message);
  if (const json::Value* percent = params.find("percent"); percent && percent->is_number()) {
    // A percent of 42 becomes progress 42.0 of total 100.0. Without a percent, the third
    // notification gets progress 3.0 and no total, because the end is not known.
    out.insert_or_assign("progress", number_value(*percent));
    out.insert_or_assign("total", 100.0);
  } else {
    out.insert_or_assign("progress", static_cast<double>(count));
  }
  out.insert_or_assign("progressToken", token);
  return out;
}

asio::awaitable<void> forward_progress(json::Value params, std::uint32_t count,
                                       ProgressTarget target) {
  // Without a token the client did not ask for progress, so the notification is dropped. The
  // installation goes on.
  if (!target.token || !target.peer)
    co_return;
  json::Object notification = progress_params(params, count, *target.token);
  asio::awaitable<std::expected<void, std::string>> send =
      target.peer->notify("notifications/progress", std::move(notification));
  // A failed send (the connection is closing) neither ends the installation nor is logged.
  (void)co_await std::move(send);
}

asio::awaitable<BridgeResult> streaming_exchange(
    std::shared_ptr<const BridgeConfig> config, json::Object params, std::string token,
    std::shared_ptr<std::atomic<std::uint32_t>> progress_count, ProgressTarget target) {
  std::expected<BridgeConnection, BridgeError> connection = BridgeConnection::connect(
      co_await asio::this_coro::executor, config->endpoint, config->timeout);
  if (!connection)
    co_return std::unexpected(std::move(connection.error()));

  asio::awaitable<std::expected<void, BridgeError>> authenticating =
      connection->authenticate(std::move(token));
  std::expected<void, BridgeError> authenticated = co_await std::move(authenticating);
  if (!authenticated)
    co_return std::unexpected(std::move(authenticated.error()));

  BridgeConnection::NotificationHandler on_progress = [progress_count = std::move(progress_count),
                                                       target = std::move(target)](json::Value p) {
    const std::uint32_t count = progress_count->fetch_add(1) + 1;
    return forward_progress(std::move(p), count, target);
  };
  asio::awaitable<BridgeResult> request =
      connection->request_streaming(std::string(install_method), json::Value(std::move(params)),
                                    std::string(progress_method), std::move(on_progress));
  // The connection, and with it the pipe, goes when this frame does: on every path.
  co_return co_await std::move(request);
}

asio::awaitable<BridgeResult> call_bridge_streaming(std::shared_ptr<const BridgeConfig> config,
                                                    json::Object params,
                                                    mcp::RequestContext context,
                                                    std::chrono::nanoseconds overall_deadline) {
  using namespace asio::experimental::awaitable_operators;
  // Resolved before the clock starts and before a pipe is opened; a failure here ends the call at
  // once.
  std::expected<std::string, BridgeError> token = config->resolve_token();
  if (!token)
    co_return std::unexpected(std::move(token.error()));

  auto progress_count = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Fixed once for connecting, authenticating and the request together: with 65 seconds in all, 5
  // spent connecting leave 60 for the rest.
  const auto deadline = std::chrono::steady_clock::now() + overall_deadline;
  asio::awaitable<BridgeResult> exchange =
      streaming_exchange(config, std::move(params), std::move(*token), std::move(progress_count),
                         progress_target(context));
  asio::awaitable<void> expiry = deadline_passes(deadline);
  // The losing side is cancelled and has finished before this returns, so an abandoned
  // exchange has closed its pipe by then.
  asio::awaitable<std::variant<BridgeResult, std::monostate>> race =
      std::move(exchange) || std::move(expiry);
  // Index 0 is the exchange and index 1 the timer. A bridge error is also a value at index 0, so a
  // failed exchange ends the race at once and does not wait for the deadline.
  std::variant<BridgeResult, std::monostate> first = co_await std::move(race);
  if (first.index() == 0)
    co_return std::get<0>(std::move(first));
  KORVANE_LOG(log::Level::Warn, log_target, "package.install exceeded overall deadline");
  co_return std::unexpected(BridgeError::timeout());
}

asio::awaitable<server::CallToolResult> install_package(std::shared_ptr<const BridgeConfig> config,
                                                        schema::PackageInstallArgs args,
                                                        mcp::RequestContext context,
                                                        std::chrono::nanoseconds overall_deadline) {
  json::Object params = schema::bridge_parameters(args);
  asio::awaitable<BridgeResult> call = call_bridge_streaming(std::move(config), std::move(params),
                                                             std::move(context), overall_deadline);
  BridgeResult outcome = co_await std::move(call);
  if (!outcome) {
    KORVANE_LOG(log::Level::Debug, log_target, "package.install failed",
                {log::display("error", outcome.error().log_text())});
  }
  co_return tool_result(std::move(outcome));
}

schema::InstallHandler install_handler(std::shared_ptr<const BridgeConfig> config) {
  return [config = std::move(config)](schema::PackageInstallArgs args, schema::ServerRef,
                                      mcp::RequestContext context) {
    // The configured timeout bounds the whole installation here, and the same value is also handed
    // to the connect step. The handler is reusable, so each call copies the shared config pointer
    // and leaves the captured one in place.
    const std::chrono::nanoseconds deadline = config->timeout;
    return pending(install_package(config, std::move(args), std::move(context), deadline));
  };
}

}  // namespace korvane::tools
