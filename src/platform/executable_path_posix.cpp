/*
 * Finds the program's own file by reading where the /proc/self/exe link points, handing back OS
 * error text on failure.
 */
#include <system_error>

#include "platform/executable_path.hpp"
#include "platform/os_error.hpp"

namespace korvane::platform {

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::unexpected(os_error_text(error.value()));
  return path;
}

}  // namespace korvane::platform
