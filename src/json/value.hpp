// A JSON value as the program holds it: null, boolean, the three number classes, string,
// array and object. Objects keep their members in ascending byte order of their keys at all
// times, each key once, so every object the program builds or reads writes out in that order.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// An object: members sorted by the bytes of their keys, each key at most once.
class Object {
 public:
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);

  // Builds an object from members in any order; of a key given twice the last value stays.
  static Object from_members(std::vector<Member> members);

  // Sets `key` to `value`, replacing the value of an existing member.
  Value& insert_or_assign(std::string key, Value value);
  // Appends a member whose key sorts after every key already present (checked; falls back to
  // a sorted insert otherwise). Cheap way to build an object in order.
  Value& push_back(std::string key, Value value);

  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] Value* find(std::string_view key);
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Removes the member `key`; returns whether it was there.
  bool erase(std::string_view key);

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  void reserve(std::size_t n);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member>::const_iterator lower_bound(std::string_view key) const;
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Boolean,
    Unsigned,
    Negative,
    Double,
    String,
    Array,
    Object
  };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : data_(b) {}
  // Integers land in their class: not negative -> Unsigned, negative -> Negative.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n)
  noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) {
        data_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) noexcept : data_(d) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Object o) noexcept;

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }
  [[nodiscard]] bool is_bool() const noexcept { return kind() == Kind::Boolean; }
  [[nodiscard]] bool is_number() const noexcept {
    return kind() == Kind::Unsigned || kind() == Kind::Negative || kind() == Kind::Double;
  }
  [[nodiscard]] bool is_integer() const noexcept {
    return kind() == Kind::Unsigned || kind() == Kind::Negative;
  }
  [[nodiscard]] bool is_string() const noexcept { return kind() == Kind::String; }
  [[nodiscard]] bool is_array() const noexcept { return kind() == Kind::Array; }
  [[nodiscard]] bool is_object() const noexcept { return kind() == Kind::Object; }

  // Typed access: a pointer to the payload, or nullptr when the value is of another kind.
  [[nodiscard]] const bool* if_bool() const noexcept { return std::get_if<bool>(&data_); }
  [[nodiscard]] const std::uint64_t* if_unsigned() const noexcept {
    return std::get_if<std::uint64_t>(&data_);
  }
  [[nodiscard]] const std::int64_t* if_negative() const noexcept {
    return std::get_if<std::int64_t>(&data_);
  }
  [[nodiscard]] const double* if_double() const noexcept { return std::get_if<double>(&data_); }
  [[nodiscard]] const std::string* if_string() const noexcept {
    return std::get_if<std::string>(&data_);
  }
  [[nodiscard]] std::string* if_string() noexcept { return std::get_if<std::string>(&data_); }
  [[nodiscard]] const Array* if_array() const noexcept { return std::get_if<Array>(&data_); }
  [[nodiscard]] Array* if_array() noexcept { return std::get_if<Array>(&data_); }
  [[nodiscard]] const Object* if_object() const noexcept { return std::get_if<Object>(&data_); }
  [[nodiscard]] Object* if_object() noexcept { return std::get_if<Object>(&data_); }

  // Unchecked access; the caller knows the kind.
  [[nodiscard]] bool as_bool() const { return std::get<bool>(data_); }
  [[nodiscard]] std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  [[nodiscard]] std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  [[nodiscard]] double as_double() const { return std::get<double>(data_); }
  [[nodiscard]] const std::string& as_string() const& { return std::get<std::string>(data_); }
  [[nodiscard]] std::string&& as_string() && { return std::get<std::string>(std::move(data_)); }
  [[nodiscard]] std::string& as_string() & { return std::get<std::string>(data_); }
  [[nodiscard]] const Array& as_array() const& { return std::get<Array>(data_); }
  [[nodiscard]] Array& as_array() & { return std::get<Array>(data_); }
  [[nodiscard]] Array&& as_array() && { return std::get<Array>(std::move(data_)); }
  [[nodiscard]] const Object& as_object() const& { return std::get<Object>(data_); }
  [[nodiscard]] Object& as_object() & { return std::get<Object>(data_); }
  [[nodiscard]] Object&& as_object() && { return std::get<Object>(std::move(data_)); }

  // Member lookup on an object value; nullptr for a missing key or a value of another kind.
  [[nodiscard]] const Value* find(std::string_view key) const {
    const Object* o = if_object();
    return o ? o->find(key) : nullptr;
  }

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// ---- Object, inline now that Member is complete ----

inline Value::Value(Object o) noexcept : data_(std::move(o)) {}

inline std::size_t Object::size() const {
  return members_.size();
}
inline bool Object::empty() const {
  return members_.empty();
}
inline void Object::reserve(std::size_t n) {
  members_.reserve(n);
}
inline Object::iterator Object::begin() {
  return members_.begin();
}
inline Object::iterator Object::end() {
  return members_.end();
}
inline Object::const_iterator Object::begin() const {
  return members_.begin();
}
inline Object::const_iterator Object::end() const {
  return members_.end();
}

inline Object::Object(std::initializer_list<Member> members)
    : Object(from_members(std::vector<Member>(members))) {}

inline Object Object::from_members(std::vector<Member> members) {
  Object out;
  // Members that already come in strictly ascending order are taken over as they are.
  if (std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return !(a.key < b.key);
      }) == members.end()) {
    out.members_ = std::move(members);
    return out;
  }
  const auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
  if (members.size() <= 16) {
    // Small objects (most of them): a stable insertion sort, without the merge buffer.
    for (auto i = members.begin() + 1; i < members.end(); ++i) {
      for (auto j = i; j != members.begin() && by_key(*j, *(j - 1)); --j)
        std::iter_swap(j, j - 1);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), by_key);
  }
  // Of equal keys keep the last one: walk runs and keep each run's final element.
  out.members_.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key)
      continue;
    out.members_.push_back(std::move(members[i]));
  }
  return out;
}

inline std::vector<Member>::const_iterator Object::lower_bound(std::string_view key) const {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const Member& m, std::string_view k) { return m.key < k; });
}

inline Value& Object::insert_or_assign(std::string key, Value value) {
  auto at = members_.begin() + (lower_bound(key) - members_.cbegin());
  if (at != members_.end() && at->key == key) {
    at->value = std::move(value);
    return at->value;
  }
  return members_.insert(at, Member{std::move(key), std::move(value)})->value;
}

inline Value& Object::push_back(std::string key, Value value) {
  if (members_.empty() || members_.back().key < key) {
    members_.push_back(Member{std::move(key), std::move(value)});
    return members_.back().value;
  }
  return insert_or_assign(std::move(key), std::move(value));
}

inline const Value* Object::find(std::string_view key) const {
  auto at = lower_bound(key);
  return (at != members_.end() && at->key == key) ? &at->value : nullptr;
}

inline Value* Object::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

inline bool Object::erase(std::string_view key) {
  auto at = lower_bound(key);
  if (at == members_.end() || at->key != key)
    return false;
  members_.erase(at);
  return true;
}

inline bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}

}  // namespace korvane::json
