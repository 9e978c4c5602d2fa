// JSON writers: compact (no white space) and indented (two spaces a level). Strings get only
// the necessary escapes (quote, backslash, control characters; \u00XX in lower case) and all
// other UTF-8 passes through; doubles take their shortest round-trip form.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace korvane::json {

// Appends the compact form of `value` to `out`.
void write_compact(const Value& value, std::string& out);
[[nodiscard]] std::string to_compact(const Value& value);

// The indented form: members and elements on lines of their own, two spaces per level,
// "{}" and "[]" for empty containers, no line break before the first or after the last byte.
[[nodiscard]] std::string to_indented(const Value& value);

// Appends `text` as a JSON string literal, quotes included.
void write_string(std::string_view text, std::string& out);

// Appends a double in the float text form ("100.0", "0.00001", "1e-6", "1e+16", "-0.0").
// Not-a-number and infinities, which JSON cannot hold, are written as null.
void write_double(double d, std::string& out);

}  // namespace korvane::json
