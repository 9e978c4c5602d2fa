// Environment variables as UTF-8 text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvane::platform {

enum class EnvError {
  NotPresent,  // the variable is not set
  NotUnicode,  // it is set, but its value is not valid Unicode text
};

// The value of the environment variable `name` as UTF-8. On Windows the variable is read
// through the wide API and converted; elsewhere its bytes must be well-formed UTF-8.
[[nodiscard]] std::expected<std::string, EnvError> get_env(std::string_view name);

}  // namespace korvane::platform
