/*
 * Reads a variable through the wide API, growing the buffer until the value fits, then converts it
 * strictly to UTF-8.
 */
#include <windows.h>

#include "platform/environment.hpp"
#include "platform/unicode.hpp"

namespace korvane::platform {

std::expected<std::string, EnvError> get_env(std::string_view name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(128, L'\0');
  for (;;) {
    // A length of 0 can mean an empty value or a failure, so the last error is cleared first to
    // keep an old one from being mistaken for this call's.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::unexpected(EnvError::NotPresent);
      value.clear();
      break;
    }
    if (length < value.size()) {  // fitted: `length` characters without the terminator
      value.resize(length);
      break;
    }
    // A 200-character value reports 201 here, and the next pass returns 200, which fits.
    value.resize(length);  // too small: `length` is the size needed, terminator included
  }
  auto text = to_utf8_strict(value);
  if (!text)
    return std::unexpected(EnvError::NotUnicode);
  return *std::move(text);
}

}  // namespace korvane::platform
