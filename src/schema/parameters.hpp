// The bridge parameters of a record: one member per field that holds a value, under the
// field's key in camelCase ("root_path" -> "rootPath"); strings, booleans, integers, arrays
// of strings and enumeration names as they are. Optional fields without a value are left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/value.hpp"
#include "schema/fields.hpp"

namespace korvane::schema {

// "confirmation_token" -> "confirmationToken".
[[nodiscard]] std::string bridge_key(std::string_view wire_key);

[[nodiscard]] inline json::Value parameter_value(const std::string& text) {
  return text;
}
[[nodiscard]] inline json::Value parameter_value(bool flag) {
  return flag;
}
[[nodiscard]] inline json::Value parameter_value(std::uint16_t n) {
  return n;
}
[[nodiscard]] inline json::Value parameter_value(std::uint32_t n) {
  return n;
}
[[nodiscard]] inline json::Value parameter_value(LogKind kind) {
  return name_of(kind);
}
[[nodiscard]] inline json::Value parameter_value(ReissueScope scope) {
  return name_of(scope);
}
[[nodiscard]] json::Value parameter_value(const StringList& texts);

template <ArgumentRecord Record>
[[nodiscard]] json::Object bridge_parameters(const Record& record) {
  json::Object parameters;
  parameters.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(RecordInfo<Record>::fields)>>);
  for_each_field<Record>([&](const auto& field) {
    const auto& member = record.*field.member;
    if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
      if (!member)
        return;
      parameters.insert_or_assign(bridge_key(field.key), parameter_value(*member));
    } else {
      parameters.insert_or_assign(bridge_key(field.key), parameter_value(member));
    }
  });
  return parameters;
}

}  // namespace korvane::schema
