// The shim: runs the .cmd script of its own name through cmd.exe and ends with its exit code.
#pragma once

#include <cstdint>
#include <span>

#include "native.hpp"

namespace korvane::shim {

// Runs the shim for the full argument list, program name first; returns the exit status.
[[nodiscard]] std::uint32_t run(std::span<const NativeString> argv);

}  // namespace korvane::shim
