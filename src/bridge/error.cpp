/*
 * Builds the failures of a bridge call and words them for logs and for the user. Each factory
 * starts from the private constructor, which sets the kind alone, and fills just the payload that
 * kind carries; the remaining fields keep their defaults, so two errors of a kind without payload
 * compare equal. Both text functions then choose by kind and read the matching payload.
 */
#include "bridge/error.hpp"

#include <utility>

#include "bridge/protocol.hpp"
#include "json/writer.hpp"

namespace korvane::bridge {
namespace {

// The code with which the application refuses a token.
constexpr std::int64_t auth_failed_code = -32001;

}  // namespace

BridgeError BridgeError::not_running() {
  return BridgeError(Kind::NotRunning);
}

BridgeError BridgeError::auth_failed() {
  return BridgeError(Kind::AuthFailed);
}

BridgeError BridgeError::timeout() {
  return BridgeError(Kind::Timeout);
}

BridgeError BridgeError::rpc(std::int64_t code, std::string message,
                             std::optional<json::Value> data) {
  BridgeError e(Kind::Rpc);
  e.code_ = code;
  e.text_ = std::move(message);
  e.data_ = std::move(data);
  return e;
}

BridgeError BridgeError::protocol(std::string text) {
  BridgeError e(Kind::Protocol);
  e.text_ = std::move(text);
  return e;
}

BridgeError BridgeError::io(IoError error) {
  BridgeError e(Kind::Io);
  e.io_ = std::move(error);
  return e;
}

// A refused token loses the reply's message and data here: code -32001 with "bad token" becomes
// plain AuthFailed, while -32601 stays Rpc with all three parts moved over.
BridgeError BridgeError::from_rpc(RpcError error) {
  if (error.code == auth_failed_code)
    return auth_failed();
  return rpc(error.code, std::move(error.message), std::move(error.data));
}

std::string BridgeError::log_text() const {
  switch (kind_) {
    case Kind::NotRunning:
      return "Korvane is not running";
    case Kind::AuthFailed:
      return "authentication with Korvane failed";
    case Kind::Timeout:
      return "Korvane did not respond in time";
    // The reply's data is left out here; user_message appends it.
    case Kind::Rpc:
      return "bridge method failed (code " + std::to_string(code_) + "): " + text_;
    case Kind::Protocol:
      return "bridge protocol error: " + text_;
    case Kind::Io:
      return "bridge I/O error: " + io_.text;
  }
  return {};
}

std::string BridgeError::user_message() const {
  switch (kind_) {
    case Kind::NotRunning:
      return "Korvane is not running. Please start Korvane first.";
    case Kind::AuthFailed:
      return "Authentication with Korvane failed (token rotated?). Please restart Korvane.";
    case Kind::Timeout:
      return "Korvane did not respond in time.";
    case Kind::Rpc: {
      std::string text = "Korvane returned an error (code " + std::to_string(code_) + "): " + text_;
      // Code 5, message "busy" and data {"a":1} give "... (code 5): busy ({"a":1})"; without data
      // the second parentheses are left off.
      if (data_) {
        text += " (";
        json::write_compact(*data_, text);
        text += ')';
      }
      return text;
    }
    case Kind::Protocol:
      return "Unexpected response from Korvane: " + text_;
    case Kind::Io:
      return "I/O error while talking to Korvane: " + io_.text;
  }
  return {};
}

}  // namespace korvane::bridge
