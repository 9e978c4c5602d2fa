// Reads an argument record from a call's `arguments` object, driven by the record's field
// table: keys are walked in ascending byte order, unknown keys are dropped unread, the first
// faulty value ends the read, then the first missing required field (in declaration order) is
// reported, and absent fields with a default take it.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "json/value.hpp"
#include "schema/fields.hpp"
#include "schema/readers.hpp"

namespace korvane::schema {
namespace detail {

// Reads `value` into the field's slot of `record`; returns the reason on failure.
template <class Record, class M>
bool read_field(const Field<Record, M>& field, Record& record, json::Value value,
                std::string& reason) {
  using T = ValueType<M>;
  if constexpr (IsOptional<M>::value) {
    if (value.is_null()) {
      (record.*field.member).reset();
      return true;
    }
  }
  Read<T> read = read_value<T>(std::move(value));
  if (!read) {
    reason = std::move(read.error());
    return false;
  }
  record.*field.member = std::move(*read);
  return true;
}

template <class Record, class M>
void fill_default(const Field<Record, M>& field, Record& record) {
  if constexpr (std::is_same_v<M, bool>) {
    record.*field.member = field.default_flag;
  } else if constexpr (std::is_same_v<M, std::string>) {
    record.*field.member = std::string(field.default_text);
  }
}

}  // namespace detail

template <ArgumentRecord Record>
[[nodiscard]] Read<Record> read_record(json::Object arguments) {
  constexpr auto& fields = RecordInfo<Record>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  using Indices = std::make_index_sequence<count>;

  Record record{};
  std::bitset<count> met;
  std::string reason;
  for (json::Member& entry : arguments) {
    // Taken out of the object so that every value is released as the walk leaves it.
    json::Value value = std::move(entry.value);
    const std::string_view key = entry.key;
    bool failed = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((key == std::get<I>(fields).key &&
        (met.set(I),
         failed = !detail::read_field(std::get<I>(fields), record, std::move(value), reason),
         true)) ||
       ...);
    }
    (Indices{});
    if (failed)
      return std::unexpected(std::move(reason));
  }

  std::string_view missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::get<I>(fields).presence == Presence::required && !met[I] &&
      (missing = std::get<I>(fields).key, true)) ||
     ...);
  }
  (Indices{});
  if (!missing.empty())
    return std::unexpected(missing_field_reason(missing));

  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::get<I>(fields).presence == Presence::with_default && !met[I]
          ? detail::fill_default(std::get<I>(fields), record)
          : void()),
     ...);
  }
  (Indices{});
  return record;
}

}  // namespace korvane::schema
