// Conversions between UTF-8, the text form used throughout the programs, and the wide strings
// of the Windows API (UTF-16 there; UTF-32 where wchar_t is 32 bits wide, as on Linux).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::platform {

// True when `bytes` is well-formed UTF-8: no stray continuation bytes, truncated sequences,
// overlong forms, surrogate code points or values past U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// UTF-8 to wide text; every ill-formed sequence becomes U+FFFD.
[[nodiscard]] std::wstring to_wide(std::string_view utf8);

// Wide text to UTF-8; every unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string to_utf8(std::wstring_view wide);

// Wide text to UTF-8, or nothing when it holds an unpaired surrogate (or, with 32-bit wide
// characters, a value that is no Unicode scalar value).
[[nodiscard]] std::optional<std::string> to_utf8_strict(std::wstring_view wide);

}  // namespace korvane::platform
