/*
 * Builds the texts that name values and strings in reason messages, appending piece by piece to a
 * std::string. The reason functions at the end hand a received value to unexpected_form, which
 * turns numbers into text through float_text or std::to_string and quotes strings through
 * append_debug_string. That function walks the bytes with decode_utf8 and decides per character
 * whether to escape it or copy it. The functions share no mutable state, and malformed UTF-8 shows
 * up as U+FFFD in the text, not as a failure.
 */
#include "json/forms.hpp"

#include <cmath>
#include <cstdint>

#include "json/unicode_tables.hpp"
#include "json/writer.hpp"

namespace korvane::json {
namespace {

// Decodes one UTF-8 character at `p`; a malformed sequence yields U+FFFD for one byte.
char32_t decode_utf8(const unsigned char*& p, const unsigned char* end) {
  // Needs p < end, as the first byte is read unchecked. `p` moves by the whole sequence on success
  // and by one byte on failure, so the caller's loop makes progress either way.
  const unsigned char b = *p;
  std::size_t n = 0;
  char32_t c = 0;
  if (b < 0x80) {
    ++p;
    return b;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
  }
  if (n == 0 || static_cast<std::size_t>(end - p) < n) {
    ++p;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      ++p;
      return 0xFFFD;
    }
    c = (c << 6) | (p[i] & 0x3F);
  }
  // C0 and C1 were already refused as lead bytes, so only longer forms can be overlong: E0 80 80
  // decodes to 0, below 0x800. ED A0 80 decodes to 0xD800, a surrogate, and ends up as three
  // replacement characters because one byte is passed at a time.
  const bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    ++p;
    return 0xFFFD;
  }
  p += n;
  return c;
}

void append_unicode_escape(char32_t c, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 28;
  while (shift > 0 && ((c >> shift) & 0xF) == 0)
    shift -= 4;
  for (; shift >= 0; shift -= 4)
    out.push_back(kHex[(c >> shift) & 0xF]);
  out.push_back('}');
}

}  // namespace

std::string float_text(double d) {
  if (std::isnan(d))
    return "NaN";
  if (std::isinf(d))
    return d < 0 ? "-inf" : "inf";
  std::string out;
  write_double(d, out);
  return out;
}

// Appends to `out` without clearing it, so that a caller can put words in front, as
// unexpected_form does.
void append_debug_string(std::string_view text, std::string& out) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* const start = p;
    const char32_t c = decode_utf8(p, end);
    switch (c) {
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    // A genuine U+FFFD in the text takes three bytes, so a one-byte step over a byte of 0x80 or
    // more can only be a malformed sequence. It is handled before the table lookups, which could
    // otherwise turn it into an escape.
    if (c == 0xFFFD && p - start == 1 && *start >= 0x80) {
      out += "\xEF\xBF\xBD";  // a byte that is no UTF-8 shows as the replacement character
    } else if (is_grapheme_extended(c) || !is_printable(c)) {
      append_unicode_escape(c, out);
    } else {
      out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    }
  }
  out.push_back('"');
}

std::string debug_string(std::string_view text) {
  std::string out;
  append_debug_string(text, out);
  return out;
}

std::string unexpected_form(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned:
      return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case Value::Kind::Negative:
      return "integer `" + std::to_string(value.as_negative()) + "`";
    case Value::Kind::Double:
      return "floating point `" + float_text(value.as_double()) + "`";
    case Value::Kind::String: {
      std::string out = "string ";
      append_debug_string(value.as_string(), out);
      return out;
    }
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "null";
}

namespace {

std::string mismatch(std::string_view what, const Value& received, std::string_view expected) {
  std::string reason(what);
  reason += ": ";
  reason += unexpected_form(received);
  reason += ", expected ";
  reason += expected;
  return reason;
}

std::string field_reason(std::string_view what, std::string_view field) {
  std::string reason(what);
  reason += " `";
  reason += field;
  reason += '`';
  return reason;
}

}  // namespace

std::string invalid_type_reason(const Value& received, std::string_view expected) {
  return mismatch("invalid type", received, expected);
}

std::string invalid_value_reason(const Value& received, std::string_view expected) {
  return mismatch("invalid value", received, expected);
}

std::string missing_field_reason(std::string_view field) {
  return field_reason("missing field", field);
}

std::string duplicate_field_reason(std::string_view field) {
  return field_reason("duplicate field", field);
}

std::string invalid_length_reason(std::size_t length, std::string_view expected) {
  std::string reason = "invalid length ";
  reason += std::to_string(length);
  reason += ", expected ";
  reason += expected;
  return reason;
}

}  // namespace korvane::json
