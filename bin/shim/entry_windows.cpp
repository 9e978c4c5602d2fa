/*
 * Receives the arguments as UTF-16 through wmain, copies them with the program name and returns
 * the result of run.
 */
#include <vector>

#include "shim.hpp"

int wmain(int argc, wchar_t** argv) {
  std::vector<korvane::shim::NativeString> arguments(argv, argv + argc);
  return static_cast<int>(korvane::shim::run(arguments));
}
