#include "platform/unicode.hpp"

#include <cstdint>
#include <cstring>

namespace korvane::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `pos`, advancing `pos` past it. An ill-formed sequence yields
// nothing and advances past its maximal well-formed prefix (at least one byte), so that each
// bad sequence is replaced once.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  std::uint8_t low = 0x80;   // bounds of the second byte, which exclude overlong forms,
  std::uint8_t high = 0xBF;  // surrogates and values past U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    ++pos;
    return std::nullopt;
  }
  ++pos;
  for (std::size_t i = 1; i < length; ++i) {
    if (pos >= s.size())
      return std::nullopt;
    const std::uint8_t b = byte(pos);
    if (b < low || b > high)
      return std::nullopt;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (b & 0x3F);
    ++pos;
  }
  return value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_wide(std::wstring& out, char32_t c) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
      return;
    }
  }
  out += static_cast<wchar_t>(c);
}

// Decodes one scalar value of wide text at `pos`; nothing for an unpaired surrogate or a value
// that is no scalar value.
std::optional<char32_t> decode_wide(std::wstring_view s, std::size_t& pos) {
  const auto unit = static_cast<char32_t>(s[pos++]);
  if constexpr (sizeof(wchar_t) == 2) {
    if (unit >= 0xD800 && unit <= 0xDBFF && pos < s.size()) {
      const auto next = static_cast<char32_t>(s[pos]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        ++pos;
        return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      }
    }
  }
  if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF)
    return std::nullopt;
  return unit;
}

// Wide text to UTF-8; an unpaired surrogate becomes U+FFFD, or with `strict` fails the whole.
std::optional<std::string> encode_utf8(std::wstring_view wide, bool strict) {
  std::string out;
  out.reserve(wide.size());
  std::size_t pos = 0;
  while (pos < wide.size()) {
    const auto c = decode_wide(wide, pos);
    if (!c && strict)
      return std::nullopt;
    append_utf8(out, c.value_or(kReplacement));
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII, most of every line, goes by eight bytes at a time.
    while (bytes.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) != 0)
        break;
      pos += 8;
    }
    if (pos < bytes.size() && !decode_utf8(bytes, pos))
      return false;
  }
  return true;
}

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size())
    append_wide(out, decode_utf8(utf8, pos).value_or(kReplacement));
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  return *encode_utf8(wide, false);
}

std::optional<std::string> to_utf8_strict(std::wstring_view wide) {
  return encode_utf8(wide, true);
}

}  // namespace korvane::platform
