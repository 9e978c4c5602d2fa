/*
 * Asks Windows for the running module's file name, retrying with a doubled buffer while the answer
 * is cut short.
 */
#include <windows.h>

#include <string>

#include "platform/executable_path.hpp"
#include "platform/os_error.hpp"

namespace korvane::platform {

std::expected<std::filesystem::path, std::string> executable_path() {
  // Long paths do not fit MAX_PATH; grow the buffer until the whole name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return std::unexpected(last_os_error_text());
    // A cut-off name returns the full buffer size, so a shorter length means the name fits.
    if (length < buffer.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Sizes run 260, 520 and so on; 66560 is the last tried.
    if (buffer.size() >= 0x8000 * 2) {
      return std::unexpected(os_error_text(ERROR_INSUFFICIENT_BUFFER));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace korvane::platform
