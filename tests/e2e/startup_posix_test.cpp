// Environment values that are not valid Unicode, which only a POSIX environment can carry.
#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace korvane::test {
namespace {

TEST_F(ServerTest, FilterThatIsNotUnicodeFallsBackToInfo) {
  start({.log_filter = "debug\xFF"});
  initialize();
  EXPECT_EQ(finish(), 0u);
  const auto lines = error_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.front(), kStartupLine)) << lines.front();
  for (const auto& line : lines)
    EXPECT_FALSE(is_log_line(line, "DEBUG")) << line;
}

TEST_F(ServerTest, NoColorThatIsNotUnicodeKeepsColour) {
  start({.no_color = "\xFF"});
  initialize();
  EXPECT_EQ(finish(), 0u);
  const auto lines = error_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.front(), kColouredStartupLine)) << lines.front();
}

}  // namespace
}  // namespace korvane::test
