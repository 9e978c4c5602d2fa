// The result of a bridge reply: a JSON value, held as the reply's reader had it. A reply read
// from its line (a plain request's) keeps its result as the text it came in, checked by the
// reader but not built into a value: a tool's answer is written straight from that text. A
// reply read from a value (a streamed request's final line) holds the value.
//
// Written out, the result is indented JSON as json::to_indented writes the value it stands
// for: members of every object in ascending byte order of their keys, a repeated key with
// its last value, numbers and strings in the writer's forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/parser.hpp"
#include "json/value.hpp"

namespace korvane::bridge {

class ResultValue {
 public:
  // Where the members of an object whose keys are not in strictly ascending byte order lie in
  // the text, in the order they are written out (each key once, with its last value); what
  // the reader records beside the text. Objects in order need nothing.
  struct Layout {
    struct Member {
      std::size_t key;    // offset of the key's opening quote
      std::size_t value;  // offset of the value's first byte
    };
    struct Object {
      std::size_t begin;  // offset of '{'
      std::size_t end;    // offset after '}'
      std::size_t first;  // index of its first member in `members`
      std::size_t count;
    };
    std::vector<Object> objects;  // by `begin`
    std::vector<Member> members;
  };

  // Null.
  ResultValue() = default;
  // Holds `value`.
  ResultValue(json::Value value) : held_(std::move(value)) {}  // NOLINT: a value is a result
  // The value whose text lies at [begin, end) of `line`, read by read_text with `layout`.
  ResultValue(std::string line, std::size_t begin, std::size_t end, Layout layout)
      : held_(Text{std::move(line), begin, end, std::move(layout)}) {}

  // Reads one value at the parser's cursor as json::Parser::parse_value would, with the same
  // failures at the same places and the same nesting limit, without building it; fills
  // `layout` (offsets into the parser's text).
  static bool read_text(json::Parser& parser, Layout& layout);

  // The value built.
  [[nodiscard]] json::Value value() const;
  // True when the value is an object whose member `key` is the boolean true.
  [[nodiscard]] bool member_is_true(std::string_view key) const;
  // Appends the value's indented JSON, escaped as the inside of a JSON string literal (no
  // quotes around it), to `out`. Text is let go of as it has been written, so a large result
  // is not held twice; the result is empty afterwards.
  void write_indented_escaped(std::string& out) &&;
  // What the value's text takes, for sizing the answer (0 for a value held as a value).
  [[nodiscard]] std::size_t text_size() const noexcept;

  friend bool operator==(const ResultValue& a, const ResultValue& b) {
    return a.value() == b.value();
  }

 private:
  struct Text {
    std::string line;
    std::size_t begin = 0;
    std::size_t end = 0;
    Layout layout;
  };
  std::variant<json::Value, Text> held_;
};

}  // namespace korvane::bridge
