// The failure of a bridge call, wherever it arose (token file, pipe, authentication, writing,
// waiting, reading, an error reply), with a short log text and a full sentence for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "platform/io_error.hpp"

namespace korvane::bridge {

using platform::IoError;

struct RpcError;  // an error reply's "error" member (protocol.hpp)

class BridgeError {
 public:
  enum class Kind : unsigned char { NotRunning, AuthFailed, Timeout, Rpc, Protocol, Io };

  [[nodiscard]] static BridgeError not_running();
  [[nodiscard]] static BridgeError auth_failed();
  [[nodiscard]] static BridgeError timeout();
  [[nodiscard]] static BridgeError rpc(std::int64_t code, std::string message,
                                       std::optional<json::Value> data);
  [[nodiscard]] static BridgeError protocol(std::string text);
  [[nodiscard]] static BridgeError io(IoError error);
  // An error reply: code -32001 is a refused authentication, any other code stays `Rpc`.
  [[nodiscard]] static BridgeError from_rpc(RpcError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // Short and lower-case, for log lines: "Korvane is not running", "bridge I/O error: ...".
  [[nodiscard]] std::string log_text() const;
  // The sentence the MCP client sees as a failed tool's text.
  [[nodiscard]] std::string user_message() const;

  // The payload of `Rpc`.
  [[nodiscard]] std::int64_t code() const noexcept { return code_; }
  [[nodiscard]] const std::string& message() const noexcept { return text_; }
  [[nodiscard]] const std::optional<json::Value>& data() const noexcept { return data_; }
  // The payload of `Io`.
  [[nodiscard]] const IoError& io_error() const noexcept { return io_; }

  friend bool operator==(const BridgeError&, const BridgeError&) = default;

 private:
  explicit BridgeError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::int64_t code_ = 0;
  std::string text_;  // the message of `Rpc`, the text of `Protocol`
  std::optional<json::Value> data_;
  IoError io_;
};

}  // namespace korvane::bridge
