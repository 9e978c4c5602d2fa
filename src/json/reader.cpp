/*
 * Reads one line into a Value through a local Parser, renders failures as text, and trims white
 * space by whole UTF-8 characters. Both trimmers return views into the caller's text, which must
 * outlive them.
 */
#include "json/reader.hpp"

#include <array>

#include "json/parser.hpp"

namespace korvane::json {

std::string ReadError::describe() const {
  if (line == 0)
    return reason;
  std::string out = reason;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

std::expected<Value, ReadError> read_value(std::string_view text) {
  Parser parser(text);
  Value value;
  // finish() runs only once a value was read, so after a failed parse error() still reports that
  // failure.
  if (!parser.parse_value(value) || !parser.finish())
    return std::unexpected(parser.error());
  return value;
}

namespace {

// The UTF-8 forms of the White_Space characters outside ASCII.
constexpr std::array<std::string_view, 19> wide_white_space = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// The length of the White_Space character at the end (`at_end`) or the start of `text`; 0
// when there is none.
std::size_t white_space_at(std::string_view text, bool at_end) {
  if (text.empty())
    return 0;
  const char edge = at_end ? text.back() : text.front();
  if ((edge >= '\t' && edge <= '\r') || edge == ' ')
    return 1;
  if (static_cast<unsigned char>(edge) < 0x80)
    return 0;
  for (const std::string_view w : wide_white_space) {
    // The edge byte alone cannot decide: 0x85 ends both C2 85 and E2 80 85, so the whole sequence
    // is compared.
    if (at_end ? text.ends_with(w) : text.starts_with(w))
      return w.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_trailing_white_space(std::string_view line) {
  // A length of 0, also given for empty text, ends the loop; "a\xC2\xA0\n" loses 1 byte, then 2,
  // leaving "a".
  while (const std::size_t n = white_space_at(line, true))
    line.remove_suffix(n);
  return line;
}

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = white_space_at(text, false))
    text.remove_prefix(n);
  return trim_trailing_white_space(text);
}

}  // namespace korvane::json
