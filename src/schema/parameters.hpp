// The bridge parameters of a record: one member per field that holds a value, under the
// field's key in camelCase ("root_path" -> "rootPath"); strings, booleans, integers, arrays
// of strings and enumeration names as they are. Optional fields without a value are left out.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

namespace detail {

// Byte order of the camelCase forms of two wire keys, without building them.
constexpr bool bridge_key_less(std::string_view a, std::string_view b) {
  auto next = [](std::string_view key, std::size_t& at) {
    char c = key[at++];
    if (c == '_' && at < key.size()) {
      c = key[at++];
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    }
    return static_cast<unsigned char>(c);
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char x = next(a, i);
    const unsigned char y = next(b, j);
    if (x != y)
      return x < y;
  }
  return i == a.size() && j < b.size();
}

// The field indices of `Record` in the byte order of their parameter keys, so that the
// parameters object is built by appending.
template <ArgumentRecord Record>
constexpr auto parameter_order() {
  constexpr auto& fields = RecordInfo<Record>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  std::array<std::string_view, count> keys{};
  for_each_field<Record>([&](const auto& field, std::size_t index) { keys[index] = field.key; });
  std::array<std::size_t, count> order{};
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = i;
    while (at > 0 && bridge_key_less(keys[i], keys[order[at - 1]])) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = i;
  }
  return order;
}

template <ArgumentRecord Record>
inline constexpr auto parameter_order_v = parameter_order<Record>();

}  // namespace detail

template <ArgumentRecord Record>
[[nodiscard]] json::Object bridge_parameters(const Record& record) {
  constexpr auto& fields = RecordInfo<Record>::fields;
  constexpr auto& order = detail::parameter_order_v<Record>;
  json::Object parameters;
  parameters.reserve(order.size());
  auto add = [&](const auto& field) {
    const auto& member = record.*field.member;
    if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
      if (member)
        parameters.push_back(bridge_key(field.key), parameter_value(*member));
    } else {
      parameters.push_back(bridge_key(field.key), parameter_value(member));
    }
  };
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (add(std::get<order[K]>(fields)), ...);
  }
  (std::make_index_sequence<order.size()>{});
  return parameters;
}

}  // namespace korvane::schema
