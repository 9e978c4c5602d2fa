// Where the script of a shim copy lies: beside the executable, under its name with ".cmd".
#pragma once

#include <string>
#include <string_view>

#include "native.hpp"

namespace korvane::shim {

enum class PathStyle {
  posix,    // "/" separates, "/" is the root
  windows,  // "\" or "/" separate; roots "C:\", "\\server\share\", "\"; "\\?\" paths are literal
};

// The executable's folder in its cleaned form (no "." or ".." elements, no empty elements, no
// trailing separator except the root's), joined with the executable's name without its last
// extension, followed by ".cmd": C:\Tools\php.exe gives C:\Tools\php.cmd, report.old.exe gives
// report.old.cmd, a name without extension just gets ".cmd".
template <class Char>
[[nodiscard]] std::basic_string<Char> script_path(std::basic_string_view<Char> executable,
                                                  PathStyle style);

// The same by the rules of the system the shim runs on.
[[nodiscard]] inline NativeString script_path(NativeStringView executable) {
#ifdef _WIN32
  return script_path(executable, PathStyle::windows);
#else
  return script_path(executable, PathStyle::posix);
#endif
}

}  // namespace korvane::shim
