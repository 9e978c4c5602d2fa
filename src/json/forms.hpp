// How values are named inside reason texts: the unexpected form of a received value
// ("integer `5`", "floating point `1.5`", "string \"80\"", "sequence", "map"), the float text
// and the debug form of a string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace korvane::json {

// The shortest round-trip digits of `d` in plain notation for decimal exponents -5..15 and
// exponent notation otherwise: "80.0", "1.5", "0.00001", "1e-6", "1e+16", "-0.0".
[[nodiscard]] std::string float_text(double d);

// The debug form of a string: quoted, with \\ \" \0 \t \r \n and \u{hex} for other control,
// non-printable and grapheme-extending characters; everything else as it is.
[[nodiscard]] std::string debug_string(std::string_view text);
void append_debug_string(std::string_view text, std::string& out);

// The words that name a received value in a reason text.
[[nodiscard]] std::string unexpected_form(const Value& value);

// Reason texts of typed readers: "invalid type: null, expected a string",
// "invalid value: integer `70000`, expected u16", "missing field `port`",
// "duplicate field `result`", "invalid length 0, expected struct RpcError with 3 elements".
[[nodiscard]] std::string invalid_type_reason(const Value& received, std::string_view expected);
[[nodiscard]] std::string invalid_value_reason(const Value& received, std::string_view expected);
[[nodiscard]] std::string missing_field_reason(std::string_view field);
[[nodiscard]] std::string duplicate_field_reason(std::string_view field);
[[nodiscard]] std::string invalid_length_reason(std::size_t length, std::string_view expected);

}  // namespace korvane::json
