// Strings in the form the operating system hands them over: UTF-16 on Windows, bytes on POSIX.
// Arguments, paths and the search path stay in this form from entry to the child process, so
// nothing is lost in conversions; only log lines are turned into UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace korvane::shim {

#ifdef _WIN32
using NativeChar = wchar_t;
#define SHIM_TEXT(literal) L##literal
#else
using NativeChar = char;
#define SHIM_TEXT(literal) literal
#endif

using NativeString = std::basic_string<NativeChar>;
using NativeStringView = std::basic_string_view<NativeChar>;

// UTF-8 text of a native string, for log lines (invalid UTF-16 becomes U+FFFD).
[[nodiscard]] std::string to_utf8(NativeStringView text);

}  // namespace korvane::shim
