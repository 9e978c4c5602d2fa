/*
 * Checks that read_arguments takes each exact debug flag out of the argument list, reports whether
 * it saw one, and leaves the other arguments as they were, empty strings and near misses included.
 */
#include "arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::shim {
namespace {

TEST(ReadArguments, DropsEveryExactDebugFlagAndKeepsTheRestInOrder) {
  struct Case {
    std::vector<NativeString> given;
    bool debug;
    std::vector<NativeString> kept;
  };
  // In the fourth case the flag stands before a and again before b: both copies go, debug is true
  // once, and a, b remain.
  const Case cases[] = {
      {{}, false, {}},
      {{SHIM_TEXT("-v")}, false, {SHIM_TEXT("-v")}},
      {{SHIM_TEXT("-v"), SHIM_TEXT("--korvane-debug")}, true, {SHIM_TEXT("-v")}},
      {{SHIM_TEXT("--korvane-debug"), SHIM_TEXT("a"), SHIM_TEXT("--korvane-debug"), SHIM_TEXT("b")},
       true,
       {SHIM_TEXT("a"), SHIM_TEXT("b")}},
      // Only the exact, lower-case flag counts.
      {{SHIM_TEXT("--KORVANE-DEBUG"), SHIM_TEXT("--korvane-debug="), SHIM_TEXT("-korvane-debug"),
        SHIM_TEXT("--korvane-debug ")},
       false,
       {SHIM_TEXT("--KORVANE-DEBUG"), SHIM_TEXT("--korvane-debug="), SHIM_TEXT("-korvane-debug"),
        SHIM_TEXT("--korvane-debug ")}},
      {{SHIM_TEXT(""), SHIM_TEXT("--korvane-debug"), SHIM_TEXT("")},
       true,
       {SHIM_TEXT(""), SHIM_TEXT("")}},
  };
  for (const Case& c : cases) {
    const Arguments result = read_arguments(c.given);
    // The first argument labels a failing case; the empty list has none to index.
    EXPECT_EQ(result.debug, c.debug) << to_utf8(c.given.empty() ? NativeString() : c.given[0]);
    EXPECT_EQ(result.kept, c.kept);
  }
}

}  // namespace
}  // namespace korvane::shim
