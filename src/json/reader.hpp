// Strict JSON reader for one line of text. Failures carry the reader's exact reason text and
// the position where it stopped (" at line L column C"), since those words reach clients.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace korvane::json {

// The deepest nesting a reader accepts: the 128th opening bracket or brace fails with
// "recursion limit exceeded".
inline constexpr int max_depth = 128;

// A failure of the reader: the reason ("expected value", "trailing characters", ...) and the
// 1-based line and byte column of the last byte looked at (column 0 for empty input).
struct ReadError {
  std::string reason;
  std::size_t line = 1;
  std::size_t column = 0;

  // The reason with its position: "expected value at line 1 column 3". A failure that carries
  // no position (line 0) describes as the reason alone.
  [[nodiscard]] std::string describe() const;
};

// Reads `text` as exactly one JSON value: JSON white space may surround it, anything else
// after it fails with "trailing characters". Objects that repeat a key keep the last value.
// Deep input never exhausts the stack.
[[nodiscard]] std::expected<Value, ReadError> read_value(std::string_view text);

// Removes trailing characters with the Unicode White_Space property (line feed and carriage
// return among them) from a line before it is read.
[[nodiscard]] std::string_view trim_trailing_white_space(std::string_view line);
// Removes characters with the Unicode White_Space property at both ends. U+FEFF (a byte-order
// mark) is no white space and stays.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace korvane::json
