/*
 * Feeds text to the splitter in pieces of a chosen size and compares the lines that come out. The
 * same cases run with several sizes, because a line's content must not depend on where a read
 * happens to end.
 */
#include "mcp/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::mcp {
namespace {

std::vector<std::string> split(std::string_view text, std::size_t chunk) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    splitter.feed(text.substr(at, chunk), lines);
  }
  // Hands over a last line that has no line feed, such as "last" in "a\nlast".
  splitter.finish(lines);
  return lines;
}

TEST(LineSplitter, FramesLinesWhateverTheReadSizes) {
  struct Case {
    const char* desc;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"plain lines", "a\nbc\n", {"a", "bc"}},
      {"carriage return before the line feed", "a\r\nb\r\n", {"a", "b"}},
      {"only one carriage return is removed", "a\r\r\n", {"a\r"}},
      {"empty lines and lone carriage returns are skipped", "\n\r\n\nx\n", {"x"}},
      {"byte order mark at a line start", "\xEF\xBB\xBFx\n\xEF\xBB\xBFy\r\n", {"x", "y"}},
      {"byte order mark inside a line stays", "x\xEF\xBB\xBF\n", {"x\xEF\xBB\xBF"}},
      {"last line without line feed", "a\nlast", {"a", "last"}},
      {"last line of only a carriage return", "a\n\r", {"a"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    // Reads of 1 and 2 bytes cut the three-byte mark and the \r\n pair apart, while 8192 takes a
    // whole case at once.
    for (std::size_t chunk : {1u, 2u, 3u, 8192u}) {
      EXPECT_EQ(split(c.text, chunk), c.lines) << c.desc << ", reads of " << chunk;
    }
  }
}

TEST(LineSplitter, LongLinesHaveNoLimit) {
  // The 5 extra bytes put the line feed inside the 385th read, with the next line behind it.
  const std::string big(3 * 1024 * 1024 + 5, 'x');
  const auto lines = split(big + "\n" + "y\n", 8192);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], "y");
}

}  // namespace
}  // namespace korvane::mcp
