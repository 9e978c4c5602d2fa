/*
 * Sends notifications through an outbox it holds only weakly, and keeps the client's identity
 * behind a mutex so that any thread can read it.
 */
#include "mcp/peer.hpp"

#include "mcp/outgoing.hpp"

namespace korvane::mcp {

asio::awaitable<std::expected<void, std::string>> Peer::notify(std::string method,
                                                               json::Object params) {
  // The shared pointer keeps the outbox alive while the send is suspended.
  std::shared_ptr<Outbox> outbox = outbox_.lock();
  if (!outbox)
    co_return std::unexpected(std::string("the connection has ended"));
  std::string line = notification_line(method, params);
  co_return co_await outbox->send(std::move(line));
}

std::optional<json::Object> Peer::client_info() const {
  std::lock_guard lock(mutex_);
  return client_info_;
}

bool Peer::set_client_info(json::Object info) {
  std::lock_guard lock(mutex_);
  if (client_info_)
    return false;
  client_info_ = std::move(info);
  return true;
}

}  // namespace korvane::mcp
