// What the MCP connection hands to the handler with every request: the request's id, its
// "_meta", its cancellation signal and the peer handle for talking back to the client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"

namespace korvane::mcp {

class Peer;  // the connection's handle: notifications to the client, the client's identity

// Set when the client cancels the request; shared between the serving loop and the context.
class CancellationSignal {
 public:
  CancellationSignal() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const noexcept { flag_->store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool is_cancelled() const noexcept {
    return flag_->load(std::memory_order_relaxed);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Tool arguments whose values never reach a log line.
inline bool is_secret_argument(std::string_view key) {
  return key == "password" || key == "new_password";
}

// A JSON-RPC error answer: code and message, never data.
struct ErrorAnswer {
  ErrorAnswer() = default;
  ErrorAnswer(std::int32_t code, std::string message, std::string logged_message = {})
      : code(code), message(std::move(message)), logged_message(std::move(logged_message)) {}

  std::int32_t code = 0;
  std::string message;
  // What log lines show in place of `message` when that quotes a secret argument's value;
  // empty when the message can be logged as it is. Never sent to the client.
  std::string logged_message;
  friend bool operator==(const ErrorAnswer&, const ErrorAnswer&) = default;
};

struct RequestContext {
  CancellationSignal cancellation;
  json::Value request_id;   // an integer or a string, exactly as the client sent it
  json::Object meta;        // the params' "_meta", empty when absent
  json::Object extensions;  // values the connection attaches; empty on standard input/output
  std::shared_ptr<Peer> peer;
};

}  // namespace korvane::mcp
