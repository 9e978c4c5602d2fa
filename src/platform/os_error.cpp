/*
 * Composes the last-error lookup and the text formatter for either platform.
 */
#include "platform/os_error.hpp"

namespace korvane::platform {

std::string last_os_error_text() {
  return os_error_text(last_os_error());
}

}  // namespace korvane::platform
