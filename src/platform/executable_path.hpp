// Where the running program's own file lies.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace korvane::platform {

// The absolute path of the running executable, or the OS error text when the system cannot
// tell.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

}  // namespace korvane::platform
