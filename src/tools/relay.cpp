#include "tools/relay.hpp"

#include <utility>

#include "log/log.hpp"

namespace korvane::tools {

server::CallToolResult tool_result(bridge::BridgeResult outcome) {
  if (!outcome)
    return server::CallToolResult(outcome.error().user_message(), true);
  bridge::ResultValue& result = *outcome;
  // The indented text is written once, escaped, into the answer's form; a large result's
  // indented text is about twice its compact text.
  const std::size_t size_hint = 2 * result.text_size();
  return server::CallToolResult::from_escaped(
      [&result](std::string& out) { std::move(result).write_indented_escaped(out); }, false,
      size_hint);
}

server::PendingAnswer call_bridge(std::shared_ptr<const bridge::BridgeConfig> config,
                                  std::string method, json::Value params) {
  asio::awaitable<bridge::BridgeResult> call = config->call(method, std::move(params));
  bridge::BridgeResult outcome = co_await std::move(call);
  if (!outcome) {
    KORVANE_LOG(log::Level::Debug, log_target, "bridge call failed",
                {log::string("method", method), log::display("error", outcome.error().log_text())});
  }
  co_return tool_result(std::move(outcome));
}

server::PendingAnswer pending(asio::awaitable<server::CallToolResult> result) {
  co_return co_await std::move(result);
}

schema::ServerHandler relay_handler(std::shared_ptr<const bridge::BridgeConfig> config,
                                    std::string_view method) {
  return [config = std::move(config), method](schema::ServerRef) {
    return call_bridge(config, std::string(method), json::Object{});
  };
}

}  // namespace korvane::tools
