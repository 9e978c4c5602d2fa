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
  if (!parser.parse_value(value) || !parser.finish())
    return std::unexpected(parser.error());
  return value;
}

std::string_view trim_trailing_white_space(std::string_view line) {
  // The UTF-8 forms of the White_Space characters outside ASCII.
  static constexpr std::array<std::string_view, 19> kWide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (;;) {
    if (line.empty())
      return line;
    const char last = line.back();
    if ((last >= '\t' && last <= '\r') || last == ' ') {
      line.remove_suffix(1);
      continue;
    }
    if (static_cast<unsigned char>(last) < 0x80)
      return line;
    bool trimmed = false;
    for (const std::string_view w : kWide) {
      if (line.ends_with(w)) {
        line.remove_suffix(w.size());
        trimmed = true;
        break;
      }
    }
    if (!trimmed)
      return line;
  }
}

}  // namespace korvane::json
