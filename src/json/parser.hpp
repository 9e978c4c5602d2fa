// The JSON tokenizer and grammar steps shared by every reader of a line's text: the plain value
// reader (read_value) and typed readers that read a record member by member. A failure is
// recorded once, with the position the reader had reached, and rendered as a ReadError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace korvane::json {

// The reader's fixed syntax reasons.
enum class Syntax : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

// The reason text of a syntax failure ("expected `,` or `]`").
[[nodiscard]] std::string_view syntax_reason(Syntax s) noexcept;

// A cursor over one text. Every step returns false once it failed; the first failure is kept
// and error() renders it. Positions follow one rule: a failure caused by a byte the cursor
// consumed points at that byte, one caused by a byte it only looked at points at the looked-at
// byte, and at the end of the text both point at the last byte (column 0 for empty text).
class Parser {
 public:
  explicit Parser(std::string_view text) noexcept : text_(text) {}

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // ---- Bytes ----
  // The next byte without consuming it, or -1 at the end.
  [[nodiscard]] int peek() const noexcept {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  }
  void eat() noexcept { ++pos_; }
  // Skips JSON white space (space, tab, line feed, carriage return); returns peek().
  int skip_white_space() noexcept;
  [[nodiscard]] std::size_t offset() const noexcept { return pos_; }

  // ---- Failures; each returns false ----
  // At the last consumed byte.
  bool fail(Syntax s) noexcept;
  // At the byte peek() shows (the last byte at the end of the text).
  bool fail_at_peek(Syntax s) noexcept;
  // A reason of a typed reader ("duplicate field `result`"), at the last consumed byte.
  bool fail_with(std::string reason);
  [[nodiscard]] bool failed() const noexcept { return failed_; }
  [[nodiscard]] ReadError error() const;

  // ---- Nesting ----
  // Counts one more level of arrays and objects while the cursor stands on the opening
  // bracket; the level past the limit fails with "recursion limit exceeded" at that bracket.
  bool enter() noexcept;
  void leave() noexcept { ++remaining_depth_; }

  // ---- Values ----
  // Reads one value of any kind; nested levels count against the limit.
  bool parse_value(Value& out);
  // Reads a string whose opening quote was consumed, checking escapes and UTF-8.
  bool parse_string(std::string& out);
  // Reads over one value to any depth without counting levels and without building it.
  bool skip_value();
  // After the top-level value: only white space may follow ("trailing characters").
  bool finish() noexcept;

  // ---- Steps of arrays and objects, for readers that walk them themselves ----
  enum class Step : std::uint8_t { Item, End, Fail };
  // Inside an array whose '[' was consumed: Item when an element follows (the cursor stands
  // on it), End when the array closes (']' not consumed yet). `first` tracks the comma rule.
  Step array_step(bool& first) noexcept;
  // Inside an object whose '{' was consumed: Item when a key follows (the cursor stands on its
  // opening quote), End when the object closes ('}' not consumed yet).
  Step object_step(bool& first) noexcept;
  // Reads a key at its opening quote, then the colon.
  bool parse_key(std::string& out);
  bool parse_colon() noexcept;
  // Closes an array or object after its reader stopped taking elements: the closing bracket is
  // consumed; an element left over fails with "trailing characters" ("trailing comma" when only
  // a comma is left).
  bool end_array() noexcept;
  bool end_object() noexcept;

 private:
  bool parse_ident(std::string_view rest) noexcept;
  bool parse_number(Value& out, std::size_t start, bool negative);
  bool parse_float(Value& out, std::size_t start, bool negative, bool nonzero);
  bool parse_escape(std::string& out);
  bool parse_hex4(std::uint32_t& out) noexcept;
  bool parse_array(Value& out);
  bool parse_object(Value& out);
  bool skip_string() noexcept;
  bool skip_number() noexcept;
  bool skip_escape() noexcept;
  bool record(std::size_t at) noexcept;
  Step stop(Syntax s) noexcept;

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = max_depth;

  bool failed_ = false;
  Syntax code_ = Syntax::ExpectedSomeValue;
  std::size_t error_at_ = 0;
  std::string custom_reason_;

  // Elements and members of the open containers, moved into place when each one closes.
  std::vector<Value> values_;
  std::vector<Member> members_;
  std::vector<char> skip_frames_;
};

}  // namespace korvane::json
