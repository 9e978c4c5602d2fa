/*
 * Copies argv, program name included, into native strings and returns the result of run as the
 * exit status.
 */
#include <vector>

#include "shim.hpp"

int main(int argc, char** argv) {
  std::vector<korvane::shim::NativeString> arguments(argv, argv + argc);
  return static_cast<int>(korvane::shim::run(arguments));
}
