// Readers of single argument values. Each takes a JSON value over and yields its result or the
// reason text that the invalid-parameters error quotes ("invalid type: null, expected a
// string"). They look only at the JSON type, an integer's range and an enumeration name.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/context.hpp"
#include "schema/records.hpp"

namespace korvane::schema {

template <class T>
using Read = std::expected<T, std::string>;

[[nodiscard]] Read<std::string> read_string(json::Value value);
[[nodiscard]] Read<bool> read_boolean(json::Value value);
[[nodiscard]] Read<std::uint16_t> read_unsigned16(json::Value value);
[[nodiscard]] Read<std::uint32_t> read_unsigned32(json::Value value);
[[nodiscard]] Read<StringList> read_string_list(json::Value value);
// An enumeration is a member name as a string, or an object with that name as its only key
// and null as its value.
[[nodiscard]] Read<LogKind> read_log_kind(json::Value value);
[[nodiscard]] Read<ReissueScope> read_reissue_scope(json::Value value);

// "missing field `name`".
[[nodiscard]] std::string missing_field_reason(std::string_view field);

// The JSON-RPC error of a call whose arguments cannot be read: -32602,
// "failed to deserialize parameters: " and the reason.
// The invalid-parameters error for `reason`. When the faulty value was a secret argument's
// (`failed_key`), the reason quotes it, so log lines get a form without it.
[[nodiscard]] mcp::ErrorAnswer invalid_parameters(std::string_view reason,
                                                  std::string_view failed_key = {});

// The reader for a field's value type, picked at compile time; takes the value over.
template <class T>
Read<T> read_value(json::Value&& value);

template <>
inline Read<std::string> read_value<std::string>(json::Value&& value) {
  return read_string(std::move(value));
}
template <>
inline Read<bool> read_value<bool>(json::Value&& value) {
  return read_boolean(std::move(value));
}
template <>
inline Read<std::uint16_t> read_value<std::uint16_t>(json::Value&& value) {
  return read_unsigned16(std::move(value));
}
template <>
inline Read<std::uint32_t> read_value<std::uint32_t>(json::Value&& value) {
  return read_unsigned32(std::move(value));
}
template <>
inline Read<StringList> read_value<StringList>(json::Value&& value) {
  return read_string_list(std::move(value));
}
template <>
inline Read<LogKind> read_value<LogKind>(json::Value&& value) {
  return read_log_kind(std::move(value));
}
template <>
inline Read<ReissueScope> read_value<ReissueScope>(json::Value&& value) {
  return read_reissue_scope(std::move(value));
}

}  // namespace korvane::schema
