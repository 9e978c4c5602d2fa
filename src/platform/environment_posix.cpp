/*
 * Looks a variable up with getenv and returns a checked copy of its value; a variable set to
 * nothing gives an empty string, not an error.
 */
#include <cstdlib>
#include <string>

#include "platform/environment.hpp"
#include "platform/unicode.hpp"

namespace korvane::platform {

std::expected<std::string, EnvError> get_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr)
    return std::unexpected(EnvError::NotPresent);
  std::string text(value);
  if (!is_valid_utf8(text))
    return std::unexpected(EnvError::NotUnicode);
  return text;
}

}  // namespace korvane::platform
