// Command line, log output and exit status of the server process.
#include <gtest/gtest.h>

#include <algorithm>

#include "server_fixture.hpp"

namespace korvane::test {
namespace {

// Runs the server process over tables of arguments, log filters and NO_COLOR values, and judges it
// by standard output, error lines and exit status. A run that needs a session goes through
// start(), initialize() and finish(), and error_lines() is read after the process has ended. The
// version runs wait for the process to exit by itself, and one test closes the input before any
// handshake. This helper only builds the text that tells which row failed.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args)
    out += "'" + arg + "' ";
  return out;
}

TEST_F(ServerTest, VersionFlagPrintsTheVersionLineAndExits) {
  // One argument equal to --version or -V is enough, at whatever position and next to unknown
  // ones: in the last row only -V counts, since -v and --version=1 are no match.
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"-V"},
      {"serve", "--version", "extra"},
      {"--VERSION", "-V"},
      {"-V", "--version"},
      {"--bogus", "-v", "-V", "--version=1"},
  };
  for (const auto& args : cases) {
    // The trace filter makes the empty error_lines() below meaningful: even at that level the
    // version path logs nothing, not even the startup line.
    start({.args = args, .log_filter = "trace"});
    EXPECT_EQ(server().wait(kExitTimeout), 0u) << joined(args);
    EXPECT_EQ(rest_of_output(), "korvane-mcp 1.0.0\n") << joined(args);
    EXPECT_EQ(error_lines(), std::vector<std::string>{}) << joined(args);
  }
}

TEST_F(ServerTest, ArgumentsThatOnlyResembleTheVersionFlagAreIgnored) {
  // The match is exact, so a different case, a single dash, a missing dash or an added value
  // leaves the flag unrecognised. -VV is not split into two -V flags either.
  const std::vector<std::vector<std::string>> cases = {
      {"--VERSION"}, {"-v"}, {"--version=1"}, {"--Version"}, {"-version"}, {"version", "-VV"},
  };
  for (const auto& args : cases) {
    start({.args = args});
    const auto first = server().read_error_line(kLineTimeout);
    ASSERT_TRUE(first.has_value()) << joined(args);
    EXPECT_TRUE(std::regex_match(*first, kStartupLine)) << joined(args) << *first;
    initialize();
    EXPECT_EQ(finish(), 0u) << joined(args);
    EXPECT_EQ(rest_of_output(), "") << joined(args);
  }
}

TEST_F(ServerTest, FirstErrorLineIsTheStartupLine) {
  start();
  const auto first = server().read_error_line(kLineTimeout);
  ASSERT_TRUE(first.has_value());
  // Time stamp, one space, " INFO", one space, target, ": ", message.
  EXPECT_TRUE(std::regex_match(*first, kStartupLine)) << *first;
}

TEST_F(ServerTest, UnsetOrInvalidFilterLogsAtInfoWithoutComplaint) {
  // nullopt leaves the filter unset, which is not the same as setting it to a useless value. In
  // the last row a valid info stands beside a bad level, and the run still has to log at INFO.
  const std::vector<std::optional<std::string>> filters = {
      std::nullopt,
      "korvane_mcp=",
      "loud",
      "info,korvane_mcp::bridge=loud",
  };
  for (const auto& filter : filters) {
    const std::string desc = filter ? "'" + *filter + "'" : "unset";
    start({.log_filter = filter});
    initialize();
    send(request("1", "ping"));
    EXPECT_EQ(next_line(), result("1", "{}")) << desc;
    EXPECT_EQ(finish(), 0u) << desc;
    const auto lines = error_lines();
    ASSERT_FALSE(lines.empty()) << desc;
    EXPECT_TRUE(std::regex_match(lines.front(), kStartupLine)) << desc << lines.front();
    for (const auto& line : lines) {
      EXPECT_TRUE(is_log_line(line, "INFO") || is_log_line(line, "WARN")) << desc << line;
    }
    EXPECT_TRUE(any_contains(lines, "Service initialized as server")) << desc;
  }
}

TEST_F(ServerTest, EmptyFilterOrOnlyCommasLogsNothingAtAll) {
  for (const std::string filter : {"", ",", ",,,", "off"}) {
    start({.log_filter = filter});
    initialize();
    // An unknown method and a line that is not JSON give the server two failures it could report.
    // Both are answered on standard output, while standard error stays empty.
    send(request("1", "no/such/method"));
    EXPECT_EQ(next_line(), error("1", -32601, "no/such/method")) << filter;
    send("not json");
    EXPECT_EQ(next_line(), kParseError) << filter;
    EXPECT_EQ(finish(), 0u) << filter;
    EXPECT_EQ(error_lines(), std::vector<std::string>{}) << "'" << filter << "'";
  }
}

TEST_F(ServerTest, FilterDirectivesChooseTargetsAndLevels) {
  // A directive for the program's own targets leaves the connection's lines at the default
  // (off); a bare level applies to every target.
  start({.log_filter = "korvane_mcp=debug"});
  initialize();
  EXPECT_EQ(finish(), 0u);
  auto lines = error_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.front(), kStartupLine)) << lines.front();
  EXPECT_FALSE(any_contains(lines, "Service initialized as server"));

  start({.log_filter = "debug"});
  initialize();
  send(request("1", "ping"));
  EXPECT_EQ(next_line(), result("1", "{}"));
  EXPECT_EQ(finish(), 0u);
  lines = error_lines();
  // The level is bounded from both sides: at least one DEBUG line has to appear, and the loop
  // below accepts no TRACE line.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return is_log_line(line, "DEBUG"); }));
  for (const auto& line : lines)
    EXPECT_FALSE(is_log_line(line, "TRACE")) << line;
}

TEST_F(ServerTest, NoColorDecidesColourEscapesWhateverStandardErrorIs) {
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  };
  const Case cases[] = {{"1", false}, {"yes", false}, {"", true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    const std::string desc = c.no_color ? "NO_COLOR='" + *c.no_color + "'" : "NO_COLOR unset";
    start({.no_color = c.no_color});
    initialize();
    EXPECT_EQ(finish(), 0u) << desc;
    const auto lines = error_lines();
    ASSERT_FALSE(lines.empty()) << desc;
    // One escape character in one line makes this true, so an uncoloured run has to be free of
    // them in every line. 1 and yes both switch colour off, so the value is not read as a number.
    const bool has_escape = any_contains(lines, "\x1b");
    EXPECT_EQ(has_escape, c.coloured) << desc;
    EXPECT_TRUE(std::regex_match(lines.front(), c.coloured ? kColouredStartupLine : kStartupLine))
        << desc << ": " << lines.front();
  }
}

TEST_F(ServerTest, InputClosedBeforeInitializeFailsWithStatusOne) {
  start();
  EXPECT_EQ(finish(), 1u);
  EXPECT_EQ(rest_of_output(), "");
  const auto lines = error_lines();
  ASSERT_FALSE(lines.empty());
  // The failure is the last line and begins with its own prefix instead of a time stamp, unlike
  // the run below, where every line has to be a log line.
  EXPECT_TRUE(lines.back().starts_with("Error: ")) << lines.back();
  EXPECT_NE(lines.back().find("initialize request"), std::string::npos) << lines.back();
}

TEST_F(ServerTest, InputClosedAfterHandshakeEndsWithStatusZero) {
  start();
  initialize();
  EXPECT_EQ(finish(), 0u);
  EXPECT_EQ(rest_of_output(), "");
  const auto lines = error_lines();
  EXPECT_FALSE(any_contains(lines, "Error: "));
  EXPECT_TRUE(any_contains(lines, "input stream terminated"));
  for (const auto& line : lines)
    EXPECT_TRUE(is_log_line(line)) << line;
}

}  // namespace
}  // namespace korvane::test
