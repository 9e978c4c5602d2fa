/*
 * Reads the thread's last error code and turns codes into UTF-8 text using the system message
 * table.
 */
#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/unicode.hpp"

namespace korvane::platform {

int last_os_error() noexcept {
  return static_cast<int>(GetLastError());
}

std::string os_error_text(int code) {
  wchar_t buffer[2048];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(code), 0, buffer,
                                      static_cast<DWORD>(std::size(buffer)), nullptr);
  std::string text;
  // Zero means no message was found or formatting failed.
  if (length == 0) {
    text = "Unknown error " + std::to_string(code);
  } else {
    text = to_utf8(std::wstring_view(buffer, length));
    // System messages usually end in a line break, which would push the suffix onto its own line.
    const auto end = text.find_last_not_of(" \t\r\n\v\f");
    text.erase(end == std::string::npos ? 0 : end + 1);
  }
  text += " (os error " + std::to_string(code) + ")";
  return text;
}

}  // namespace korvane::platform
