// The initialize handshake: version choice, the exact answer, what may come before it, and how
// it fails.
#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace korvane::test {
namespace {

// The expected version is the lesser of the requested text and "2025-11-25" in plain string order.
// "9" counts as later because '9' sorts after '2', so it gets "2025-11-25". The ids vary as well,
// since each must come back as the JSON text that was sent: 9007199254740993 is 2^53 + 1, which a
// double would round.
TEST_F(ServerTest, InitializeAnswerIsExactAndPicksTheLowerProtocolVersion) {
  struct Case {
    std::string id;
    std::string requested;
    std::string answered;
  };
  const Case cases[] = {
      {"1", "2025-06-18", "2025-06-18"},
      {R"("init")", "2025-11-25", "2025-11-25"},
      {"0", "2024-11-05", "2024-11-05"},
      {"-7", "2026-01-01", "2025-11-25"},
      {"9007199254740993", "2025-11-25-draft", "2025-11-25"},  // longer sorts after
      {"2", "2025-11-2", "2025-11-2"},                         // shorter sorts first
      {"3", "9", "2025-11-25"},
  };
  for (const auto& c : cases) {
    // start() replaces the process of the previous case, so each version is asked for in a first
    // initialize. A repeated one on the same connection is answered by another rule, tested
    // further down.
    start();
    send(initialize_request(c.id, c.requested));
    EXPECT_EQ(next_line(), initialize_result(c.id, c.answered)) << c.requested;
    EXPECT_EQ(finish(), 0u) << c.requested;
    EXPECT_EQ(rest_of_output(), "") << c.requested;
  }
}

TEST_F(ServerTest, PingBeforeInitializeIsAnsweredAndTheHandshakeGoesOn) {
  start();
  send(request(R"("early")", "ping"));
  EXPECT_EQ(next_line(), result(R"("early")", "{}"));
  send(request("5", "ping", "{}"));
  EXPECT_EQ(next_line(), result("5", "{}"));
  // The whole handshake answer is compared in here, so the two early pings must have left no trace
  // in it.
  initialize();
  send(request("6", "ping"));
  EXPECT_EQ(next_line(), result("6", "{}"));
  EXPECT_EQ(finish(), 0u);
}

TEST_F(ServerTest, AnyOtherFirstMessageEndsTheProcessWithStatusOne) {
  struct Case {
    const char* desc;
    std::string line;
    // An empty detail is found at position 0 of any text, so the last check constrains only the
    // tools/list case.
    std::string detail;  // a piece of the message that the error line names
  };
  const Case cases[] = {
      {"tools/list request", request("1", "tools/list"), "tools/list"},
      {"initialized notification", notification("notifications/initialized"), ""},
      {"unknown method", request("2", "foo/bar"), ""},
      {"client response", R"({"jsonrpc":"2.0","id":3,"result":{}})", ""},
  };
  for (const auto& c : cases) {
    start();
    send(c.line);
    // Standard input stays open here on purpose: the process must end by itself. With finish(), a
    // server that merely stops at the end of input would look the same.
    EXPECT_EQ(server().wait(kExitTimeout), 1u) << c.desc;
    EXPECT_EQ(rest_of_output(), "") << c.desc;
    const auto lines = error_lines();
    // back() on an empty vector is undefined, so this check has to end the test.
    ASSERT_FALSE(lines.empty()) << c.desc;
    const std::string& last = lines.back();
    EXPECT_TRUE(last.starts_with("Error: ")) << c.desc << ": " << last;
    EXPECT_NE(last.find("initialize"), std::string::npos) << c.desc << ": " << last;
    EXPECT_NE(last.find(c.detail), std::string::npos) << c.desc << ": " << last;
  }
}

TEST_F(ServerTest, InputEndingBeforeInitializeFailsAfterAnsweringWhatCame) {
  struct Case {
    const char* desc;
    std::string sent;      // whole lines
    std::string answered;  // standard output before the end
  };
  const Case cases[] = {
      {"nothing", "", ""},
      {"only a ping", request("1", "ping") + "\n", result("1", "{}") + "\n"},
      {"a malformed line", "{oops\n", std::string(kParseError) + "\n"},
      {"empty lines", "\n\r\n\n", ""},
  };
  for (const auto& c : cases) {
    start();
    // Written raw because the cases carry their own line endings, and the first one must send no
    // bytes at all.
    EXPECT_TRUE(server().write(c.sent)) << c.desc;
    EXPECT_EQ(finish(), 1u) << c.desc;
    EXPECT_EQ(rest_of_output(), c.answered) << c.desc;
    const auto lines = error_lines();
    ASSERT_FALSE(lines.empty()) << c.desc;
    EXPECT_TRUE(lines.back().starts_with("Error: ")) << c.desc << ": " << lines.back();
    EXPECT_NE(lines.back().find("initialize request"), std::string::npos)
        << c.desc << ": " << lines.back();
  }
}

TEST_F(ServerTest, SecondInitializeGetsTheServerIdentityAsBuilt) {
  start();
  initialize();
  send(initialize_request("2", "2025-06-18"));
  // The version asked for plays no part this time: "2025-06-18" is requested, yet the answer names
  // "2025-11-25". The ping after it shows that the connection survives.
  EXPECT_EQ(next_line(), initialize_result("2", "2025-11-25"));
  send(request("3", "ping"));
  EXPECT_EQ(next_line(), result("3", "{}"));
  EXPECT_EQ(finish(), 0u);
}

TEST_F(ServerTest, RequestsInFlightWhenInputEndsAreStillAnswered) {
  start();
  std::string burst = initialize_request("0", "2025-06-18") + "\n";
  for (int id = 1; id <= 20; ++id)
    burst += request(std::to_string(id), "ping") + "\n";
  ASSERT_TRUE(server().write(burst));
  // The input is closed before a single answer is read, so the server meets the end of input with
  // the burst still unread or in progress.
  EXPECT_EQ(finish(), 0u);
  // Only this answer has a fixed place. The twenty pings may finish in any order and are therefore
  // collected by id.
  EXPECT_EQ(next_line(), initialize_result("0", "2025-06-18"));
  const auto by_id = answers(20);
  for (int id = 1; id <= 20; ++id) {
    const std::string key = std::to_string(id);
    // at() would throw for a missing id; the empty string turns that into an ordinary mismatch
    // that shows the expected line.
    EXPECT_EQ(by_id.contains(key) ? by_id.at(key) : "", result(key, "{}"));
  }
  EXPECT_EQ(rest_of_output(), "");
}

}  // namespace
}  // namespace korvane::test
