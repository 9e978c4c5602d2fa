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
bool read_field(const Field<Record, M>& field, Record& record, json::Value&& value,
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

// When a value fails and `failed_key` is given, it receives the key of that value's field.
template <ArgumentRecord Record>
[[nodiscard]] Read<Record> read_record(json::Object arguments,
                                       std::string_view* failed_key = nullptr) {
  constexpr std::size_t count =
      std::tuple_size_v<std::remove_cvref_t<decltype(RecordInfo<Record>::fields)>>;

  Record record{};
  std::bitset<count> met;
  std::string reason;
  for (json::Member& entry : arguments) {
    bool known = false;
    bool failed = false;
    for_each_field<Record>([&](const auto& field, std::size_t index) {
      if (field.key != entry.key)
        return;
      known = true;
      met.set(index);
      failed = !detail::read_field(field, record, std::move(entry.value), reason);
      if (failed && failed_key != nullptr)
        *failed_key = field.key;
    });
    if (failed)
      return std::unexpected(std::move(reason));
    // A value under an unknown key is dropped unread; every value is released as the walk
    // leaves it (a read value is consumed by its reader).
    if (!known)
      entry.value = json::Value();
  }

  std::string_view missing;
  for_each_field<Record>([&](const auto& field, std::size_t index) {
    if (missing.empty() && field.presence == Presence::required && !met[index]) {
      missing = field.key;
    }
  });
  if (!missing.empty())
    return std::unexpected(missing_field_reason(missing));

  for_each_field<Record>([&](const auto& field, std::size_t index) {
    if (field.presence == Presence::with_default && !met[index]) {
      detail::fill_default(field, record);
    }
  });
  return record;
}

}  // namespace korvane::schema
