// The connection's handle for a request: sends notifications to the client and tells the
// client's identity. Shared by every request context of one connection; safe to use from any
// thread, also after the connection ended (sending then fails).
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "json/value.hpp"

namespace korvane::mcp {

// Where a peer's notifications go: the serving loop's notification queue.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Queues one finished line and waits until it was written.
  virtual asio::awaitable<std::expected<void, std::string>> send(std::string line) = 0;
};

class Peer {
 public:
  explicit Peer(std::weak_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}

  // Sends {"jsonrpc":"2.0","method":...,"params":...} and waits until it was written; fails
  // when the write failed or the connection has ended.
  asio::awaitable<std::expected<void, std::string>> notify(std::string method, json::Object params);

  // The params of the client's initialize request, or nothing before the handshake.
  [[nodiscard]] std::optional<json::Object> client_info() const;
  // Stores the client's identity unless one is already stored; returns whether it did.
  bool set_client_info(json::Object info);

 private:
  std::weak_ptr<Outbox> outbox_;
  mutable std::mutex mutex_;
  std::optional<json::Object> client_info_;
};

}  // namespace korvane::mcp
