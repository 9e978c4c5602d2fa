// Standard input that is not a pipe: a regular file (`korvane_mcp < requests.jsonl`) is read to
// its end, every answer is written, and the server exits with 0.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "server_fixture.hpp"

namespace korvane::test {
namespace {

TEST_F(ServerTest, RequestsFromARegularFileAreAllAnsweredBeforeTheExit) {
  const auto file = tree_.root() / "requests.jsonl";
  std::string text = initialize_request("0", "2025-06-18") + "\n" +
                     notification("notifications/initialized") + "\n";
  constexpr int pings = 300;
  for (int i = 1; i <= pings; ++i)
    text += request(std::to_string(i), "ping") + "\n";
  text += request("\"list\"", "tools/list");  // the last line without its line feed
  std::ofstream(file, std::ios::binary) << text;

  start({.stdin_file = file});
  EXPECT_EQ(server().wait(kExitTimeout), 0u);
  const std::string out = rest_of_output();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const auto end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "unterminated output line";
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), pings + 2u);
  EXPECT_EQ(lines.front(), initialize_result("0", "2025-06-18"));
  std::set<std::string> ids;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string id = answer_id(lines[i]);
    ids.insert(id);
    if (id != "\"list\"") {
      EXPECT_EQ(lines[i], result(id, "{}"));
    }
  }
  EXPECT_EQ(ids.size(), pings + 1u);
  EXPECT_TRUE(ids.contains("\"list\""));
}

}  // namespace
}  // namespace korvane::test
