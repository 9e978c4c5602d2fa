// The bridge's JSON-RPC 2.0 records and their lines: one UTF-8 line per message, holding one
// JSON value and ending in a line feed. Requests exist only as the line `encode_request`
// writes; replies are read from a line (`decode_response`, which keeps the result as its text
// in the line) or from a value that was read already (`RpcResponse::read_value`). A reply's
// "jsonrpc" and "id" are never looked at: it answers the request sent last on the connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/result_value.hpp"
#include "json/value.hpp"

namespace korvane::bridge {

// The "error" member of a reply.
struct RpcError {
  std::int64_t code = 0;
  std::string message;              // empty when the reply has none
  std::optional<json::Value> data;  // absent when missing or null

  // Reads an error member that was read as a value already: an object, or an array of code,
  // message and data. The reason carries no position.
  [[nodiscard]] static std::expected<RpcError, std::string> read_value(json::Value value);

  friend bool operator==(const RpcError&, const RpcError&) = default;
};

// A reply: its result, its error, both or neither (null counts as absent).
struct RpcResponse {
  std::optional<ResultValue> result;
  std::optional<RpcError> error;

  // Reads a reply that was read as a value already: an object, or an array of result and
  // error. The reason carries no position.
  [[nodiscard]] static std::expected<RpcResponse, std::string> read_value(json::Value value);

  // The error when there is one (a result beside it is dropped), else the result, null when
  // there is none.
  [[nodiscard]] std::expected<ResultValue, RpcError> into_result() &&;

  friend bool operator==(const RpcResponse&, const RpcResponse&) = default;
};

// A failure of the wire layer, holding the JSON writer's or reader's reason.
struct ProtocolError {
  enum class Kind : unsigned char { Encode, Decode };

  Kind kind = Kind::Decode;
  std::string reason;

  // "failed to encode JSON-RPC request: <reason>" or "failed to parse JSON-RPC response: ...".
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};

// The request line: {"id":..,"jsonrpc":"2.0","method":..,"params":..} written compactly with
// every object's keys in byte order, then a line feed.
[[nodiscard]] std::expected<std::string, ProtocolError> encode_request(std::int64_t id,
                                                                       std::string_view method,
                                                                       json::Value params);
// The line of the request "bridge.auth" with the params {"token": token}.
[[nodiscard]] std::string encode_auth_request(std::int64_t id, std::string_view token);

// Reads a reply line in one pass over its text (trailing Unicode white space removed first):
// only "result" and "error" are read, every other member is read over without being judged.
// The reason carries the position where reading stopped. The result keeps the line.
[[nodiscard]] std::expected<RpcResponse, ProtocolError> decode_response(std::string line);

// Reads a line (trailing Unicode white space removed first) as a plain JSON value; the reason
// carries its position.
[[nodiscard]] std::expected<json::Value, std::string> read_line_value(std::string_view line);

}  // namespace korvane::bridge
