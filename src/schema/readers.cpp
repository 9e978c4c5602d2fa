/*
 * Converts single JSON values into typed C++ values, or into a reason text that says why they were
 * refused. read_record reaches these readers through read_value and stops at the first failure;
 * read_arguments then hands the reason to invalid_parameters, which builds the error answer.
 * Enumerations are read and named through the same EnumInfo table, so name_of gives a listed
 * member the name that its reader accepts.
 */
#include "schema/readers.hpp"

#include <limits>
#include <utility>

#include "json/forms.hpp"
#include "schema/fields.hpp"

namespace korvane::schema {
namespace {

std::string invalid_type(const json::Value& received, std::string_view expected) {
  return json::invalid_type_reason(received, expected);
}

std::string invalid_value(const json::Value& received, std::string_view expected) {
  return json::invalid_value_reason(received, expected);
}

template <class T>
Read<T> read_unsigned(const json::Value& value, std::string_view expected) {
  if (const std::uint64_t* n = value.if_unsigned()) {
    // The bound is checked on the 64-bit number because the cast would wrap: for uint16_t, 65535
    // passes, while 70000 gives an invalid-value reason instead of becoming 4464.
    if (*n <= std::numeric_limits<T>::max())
      return static_cast<T>(*n);
    return std::unexpected(invalid_value(value, expected));
  }
  // A negative integer is a number of the right kind but out of range; a float is refused
  // whatever its value, like every other type.
  if (value.if_negative())
    return std::unexpected(invalid_value(value, expected));
  return std::unexpected(invalid_type(value, expected));
}

// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more.
template <class E>
std::string member_list() {
  constexpr auto& members = EnumInfo<E>::members;
  auto quoted = [](std::string& out, std::string_view name) {
    out += '`';
    out += name;
    out += '`';
  };
  std::string list;
  if constexpr (members.size() == 2) {
    quoted(list, members[0].name);
    list += " or ";
    quoted(list, members[1].name);
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0)
        list += ", ";
      quoted(list, members[i].name);
    }
  }
  return list;
}

template <class E>
Read<E> read_enumeration(json::Value value) {
  std::string_view name;
  // Stays null for the plain string form, so the payload check below applies only to the object
  // form.
  const json::Value* payload = nullptr;
  if (const std::string* text = value.if_string()) {
    name = *text;
  } else if (const json::Object* object = value.if_object()) {
    if (object->size() != 1) {
      return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    }
    // name points into value, which this function owns, so it stays valid until the reason text
    // has copied it.
    name = object->begin()->key;
    payload = &object->begin()->value;
  } else {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  for (const auto& member : EnumInfo<E>::members) {
    if (member.name != name)
      continue;
    // {"error": null} reads like the string "error"; with 5 in place of null the known name is
    // still refused, and the reason describes the payload.
    if (payload && !payload->is_null())
      return std::unexpected(invalid_type(*payload, "unit"));
    return member.value;
  }
  std::string reason = "unknown variant `";
  reason += name;
  reason += "`, expected ";
  reason += member_list<E>();
  return std::unexpected(std::move(reason));
}

template <class E>
std::string_view enumeration_name(E value) {
  for (const auto& member : EnumInfo<E>::members) {
    if (member.value == value)
      return member.name;
  }
  // A value that no table entry holds gets an empty name.
  return {};
}

}  // namespace

std::string_view name_of(LogKind kind) {
  return enumeration_name(kind);
}
std::string_view name_of(ReissueScope scope) {
  return enumeration_name(scope);
}

Read<std::string> read_string(json::Value value) {
  if (std::string* text = value.if_string())
    return std::move(*text);
  return std::unexpected(invalid_type(value, "a string"));
}

Read<bool> read_boolean(json::Value value) {
  if (const bool* flag = value.if_bool())
    return *flag;
  return std::unexpected(invalid_type(value, "a boolean"));
}

Read<std::uint16_t> read_unsigned16(json::Value value) {
  return read_unsigned<std::uint16_t>(value, "u16");
}

Read<std::uint32_t> read_unsigned32(json::Value value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}

Read<StringList> read_string_list(json::Value value) {
  json::Array* elements = value.if_array();
  if (!elements)
    return std::unexpected(invalid_type(value, "a sequence"));
  StringList texts;
  texts.reserve(elements->size());
  for (json::Value& element : *elements) {
    std::string* text = element.if_string();
    // One element of another type refuses the whole list, and the reason describes that element;
    // an empty array reads as an empty list.
    if (!text)
      return std::unexpected(invalid_type(element, "a string"));
    texts.push_back(std::move(*text));
  }
  return texts;
}

Read<LogKind> read_log_kind(json::Value value) {
  return read_enumeration<LogKind>(std::move(value));
}

Read<ReissueScope> read_reissue_scope(json::Value value) {
  return read_enumeration<ReissueScope>(std::move(value));
}

std::string missing_field_reason(std::string_view field) {
  return json::missing_field_reason(field);
}

mcp::ErrorAnswer invalid_parameters(std::string_view reason, std::string_view failed_key) {
  constexpr std::string_view prefix = "failed to deserialize parameters: ";
  std::string message(prefix);
  message += reason;
  // message always carries the full reason. logged stays empty unless the key is secret; then it
  // holds the prefix and the key but not the reason, which may quote the value.
  std::string logged;
  if (mcp::is_secret_argument(failed_key)) {
    logged = prefix;
    logged += "invalid value for `";
    logged += failed_key;
    logged += "` (not shown)";
  }
  return {-32602, std::move(message), std::move(logged)};
}

}  // namespace korvane::schema
