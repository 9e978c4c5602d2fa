/*
 * Sends each log line straight to the Win32 standard error handle. A console gets the line
 * converted to UTF-16, while a file or pipe gets its bytes unchanged. The handle is looked up on
 * every call, so the functions share no state.
 */
#include <windows.h>

#include <string>

#include "log/stderr.hpp"
#include "platform/unicode.hpp"

namespace korvane::log {
namespace {

HANDLE stderr_handle() noexcept {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  // Folds the failure value into null, which a process without a standard error also gets, so
  // callers need one test.
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

}  // namespace

void prepare_stderr(bool colour) noexcept {
  const HANDLE handle = stderr_handle();
  DWORD mode = 0;
  if (colour && handle != nullptr && GetConsoleMode(handle, &mode)) {
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

void write_stderr(std::string_view line) noexcept {
  const HANDLE handle = stderr_handle();
  if (handle == nullptr)
    return;
  DWORD mode = 0;
  // GetConsoleMode succeeds for console handles alone, so its result also tells a console from
  // redirected output.
  if (GetConsoleMode(handle, &mode)) {
    // A console takes UTF-16; its code page would garble UTF-8 bytes written as they are.
    try {
      std::wstring wide = platform::to_wide(line);
      std::wstring_view rest(wide);
      while (!rest.empty()) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written,
                           nullptr) ||
            written == 0) {
          return;
        }
        rest.remove_prefix(written);
      }
    } catch (...) {
    }
    return;
  }
  while (!line.empty()) {
    DWORD written = 0;
    // A successful write of zero bytes also ends the loop, which would otherwise never advance.
    if (!WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    line.remove_prefix(written);
  }
}

}  // namespace korvane::log
