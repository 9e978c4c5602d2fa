#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

namespace korvane::platform {
namespace {

// strerror_r comes in two flavours: the XSI one returns a status and fills the buffer, the GNU
// one returns the text (which may not be the buffer).
[[maybe_unused]] const char* message_of(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* message_of(const char* text, const char*) {
  return text;
}

}  // namespace

int last_os_error() noexcept {
  return errno;
}

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* text = message_of(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string out =
      text != nullptr && *text != '\0' ? text : "Unknown error " + std::to_string(code);
  out += " (os error " + std::to_string(code) + ")";
  return out;
}

}  // namespace korvane::platform
