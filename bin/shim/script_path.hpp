// Where the script of a shim copy lies: beside the executable, under its name with ".cmd".
#pragma once

#include "native.hpp"

namespace korvane::shim {

// The executable's folder in its cleaned form (no "." or ".." elements, no trailing separator),
// joined with the executable's name without its last extension, followed by ".cmd":
// C:\Tools\php.exe gives C:\Tools\php.cmd, report.old.exe gives report.old.cmd.
[[nodiscard]] NativeString script_path(NativeStringView executable);

}  // namespace korvane::shim
