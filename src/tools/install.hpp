// install_package, the one tool whose bridge request streams: while the application installs
// it sends "package.progress" notifications, each forwarded to the client as an MCP progress
// notification when the call carries a progress token, before its final reply. The whole
// exchange, from the moment the token has been read, is bounded by an overall deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "bridge/bridge.hpp"
#include "json/value.hpp"
#include "mcp/context.hpp"
#include "schema/records.hpp"
#include "schema/steps.hpp"
#include "server/tool_call.hpp"

namespace korvane::tools {

// Where one call's progress goes: the client's progress token (nothing: the client asked for
// no progress) and the connection that carries it.
struct ProgressTarget {
  std::optional<json::Value> token;
  std::shared_ptr<mcp::Peer> peer;
};

// The progress token of a request: its "_meta" "progressToken" when that is a string, or an
// integer within the signed 64-bit range; nothing for any other value or none.
[[nodiscard]] std::optional<json::Value> progress_token(const json::Object& meta);
[[nodiscard]] ProgressTarget progress_target(const mcp::RequestContext& context);

// The params of the MCP progress notification for the `count`-th bridge notification, whose
// params are `params`: "progress" is its "percent" when that is a number (then "total" is
// 100), otherwise the count; "message" is its "message" when that is a string.
[[nodiscard]] json::Object progress_params(const json::Value& params, std::uint32_t count,
                                           const json::Value& token);

// Sends the progress notification of one bridge notification and waits until it was written;
// nothing without a token. The outcome of the send is ignored.
asio::awaitable<void> forward_progress(json::Value params, std::uint32_t count,
                                       ProgressTarget target);

// Connects, authenticates with `token` and runs the streamed "package.install" request,
// counting and forwarding each "package.progress" notification on the way.
asio::awaitable<bridge::BridgeResult> streaming_exchange(
    std::shared_ptr<const bridge::BridgeConfig> config, json::Object params, std::string token,
    std::shared_ptr<std::atomic<std::uint32_t>> progress_count, ProgressTarget target);

// Reads the token, then runs the exchange under the overall deadline, counted from then. When
// the deadline passes first the exchange is abandoned (its pipe closed) with `Timeout`; when
// the exchange finishes at the same moment, its outcome stands.
asio::awaitable<bridge::BridgeResult> call_bridge_streaming(
    std::shared_ptr<const bridge::BridgeConfig> config, json::Object params,
    mcp::RequestContext context, std::chrono::nanoseconds overall_deadline);

// The handler: the params {"majorVersion", "name"}, the streamed call, and its tool result; a
// failure is logged at DEBUG ("package.install failed").
asio::awaitable<server::CallToolResult> install_package(
    std::shared_ptr<const bridge::BridgeConfig> config, schema::PackageInstallArgs args,
    mcp::RequestContext context, std::chrono::nanoseconds overall_deadline);

// The registry's handler of install_package: the overall deadline is the configuration's
// reply timeout.
[[nodiscard]] schema::InstallHandler install_handler(
    std::shared_ptr<const bridge::BridgeConfig> config);

}  // namespace korvane::tools
