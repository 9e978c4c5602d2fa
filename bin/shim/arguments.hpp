// The shim's own command line: the debug flag and the arguments meant for the script.
#pragma once

#include <span>
#include <vector>

#include "native.hpp"

namespace korvane::shim {

// Turns the debug log on wherever it stands; never passed to the script.
inline constexpr NativeStringView kDebugFlag = SHIM_TEXT("--korvane-debug");

struct Arguments {
  bool debug = false;
  std::vector<NativeString> kept;  // everything else, in order
};

// Reads the arguments after the program name.
[[nodiscard]] Arguments read_arguments(std::span<const NativeString> after_program_name);

}  // namespace korvane::shim
