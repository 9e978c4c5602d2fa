// The tool catalogue as a client sees it: the whole tools/list answer, byte for byte, against a
// fixture written out by hand (pretty-printed for reading; compared without its white space).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "server_fixture.hpp"

namespace korvane::test {
namespace {

// The fixture's text without the white space outside its strings.
std::string compact_fixture(const std::string& name) {
  std::ifstream file(built_file(std::string(KORVANE_E2E_FIXTURES) + "/" + name), std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  std::string out;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text.str()) {
    if (escaped) {
      escaped = false;
    } else if (in_string) {
      escaped = c == '\\';
      in_string = c != '"';
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      continue;
    } else {
      in_string = c == '"';
    }
    out += c;
  }
  return out;
}

TEST_F(ServerTest, ToolListIsTheWholeCatalogueByteForByte) {
  start();
  initialize();
  send(request("1", "tools/list"));
  const auto line = next_line();
  ASSERT_TRUE(line);
  const std::string expected = result("1", compact_fixture("tools_list.json"));
  EXPECT_EQ(*line, expected);
  if (*line != expected) {
    std::size_t at = 0;
    while (at < line->size() && at < expected.size() && (*line)[at] == expected[at])
      ++at;
    ADD_FAILURE() << "first difference at byte " << at << ": got \"" << line->substr(at, 80)
                  << "\", expected \"" << expected.substr(at, 80) << "\"";
  }
  EXPECT_EQ(finish(), 0u);
}

}  // namespace
}  // namespace korvane::test
