/*
 * Splits the arguments after the program name in one pass: an exact match of the flag sets debug
 * and is dropped, and the rest are copied in order.
 */
#include "arguments.hpp"

namespace korvane::shim {

Arguments read_arguments(std::span<const NativeString> after_program_name) {
  Arguments result;
  for (const NativeString& argument : after_program_name) {
    if (argument == kDebugFlag)
      result.debug = true;
    else
      result.kept.push_back(argument);
  }
  return result;
}

}  // namespace korvane::shim
