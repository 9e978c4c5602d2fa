// The JSON-RPC 2.0 messages a client sends on the MCP connection, and the decoder that turns
// one line into one of them. A line decodes when it fits the MCP 2025-11-25 schema for its
// kind, except that the members of a "_meta" object may hold any value; a request or
// notification with a method MCP does not define still decodes, as a custom one. Lines that
// do not decode are either skipped silently or answered with the parse-error reply, as
// `DecodeFailure` says.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"

namespace korvane::mcp {

// An integer or a string, exactly as the client sent it.
using RequestId = json::Value;

// The compact JSON text of an id: 7, "7". Two ids are the same id when their texts are equal.
[[nodiscard]] std::string id_text(const RequestId& id);

struct ClientRequest {
  RequestId id;
  std::string method;
  std::optional<json::Object> params;  // absent when the client sent none (or null)
};

struct ClientNotification {
  std::string method;
  std::optional<json::Object> params;
};

struct ClientResponse {
  RequestId id;
  json::Object result;
};

struct ClientError {
  std::optional<RequestId> id;
  json::Object error;  // "code", "message" and perhaps "data"
};

using ClientMessage = std::variant<ClientRequest, ClientNotification, ClientResponse, ClientError>;

struct DecodeFailure {
  enum class Outcome { Skip, ParseError };
  Outcome outcome = Outcome::ParseError;
  std::string reason;         // why the line does not decode
  std::string method;         // the method of a skipped message
  bool invalid_utf8 = false;  // such a line is never quoted in the log
  bool has_id = false;        // the line is an object with an "id" member
};

// Decodes one line (framing already removed).
[[nodiscard]] std::expected<ClientMessage, DecodeFailure> decode_line(std::string_view line);

// The MCP methods a client may send as requests or notifications, for the drop rule.
[[nodiscard]] bool is_standard_notification(std::string_view method) noexcept;
[[nodiscard]] bool is_request_method(std::string_view method) noexcept;

}  // namespace korvane::mcp
