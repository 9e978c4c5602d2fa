// Operating-system error codes as text for users and logs: the system's own description of the
// code, then " (os error N)".
#pragma once

#include <string>

namespace korvane::platform {

// The code of the calling thread's last failed system call (GetLastError on Windows, errno
// elsewhere).
[[nodiscard]] int last_os_error() noexcept;

// "<system text> (os error N)"; on Windows the system text loses its trailing white space.
[[nodiscard]] std::string os_error_text(int code);

// os_error_text(last_os_error()).
[[nodiscard]] std::string last_os_error_text();

}  // namespace korvane::platform
