/*
 * Reads a whole file into memory through Win32 calls, returning the complete content or an error
 * text, and converts paths to UTF-8 for the log.
 */
#include <windows.h>

#include <array>

#include "paths/token_file.hpp"
#include "platform/os_error.hpp"
#include "platform/unicode.hpp"

namespace korvane::paths {

std::expected<std::string, std::string> read_shared(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(platform::last_os_error_text());
  std::string content;
  std::array<char, 4096> chunk;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) {
      // The text is made before CloseHandle, which could replace the last error.
      const std::string error = platform::last_os_error_text();
      CloseHandle(handle);
      return std::unexpected(error);
    }
    // At the end of a file ReadFile succeeds with 0 bytes, so this is the normal way out.
    if (n == 0)
      break;
    content.append(chunk.data(), n);
  }
  CloseHandle(handle);
  return content;
}

std::string path_text(const std::filesystem::path& path) {
  return platform::to_utf8(path.native());
}

}  // namespace korvane::paths
