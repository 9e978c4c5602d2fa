/*
 * Exercises the process-wide logger: filtering of events, spans, whole lines under concurrent use,
 * and set-up from the environment. LoggerTest installs a sink that gathers lines in memory, and
 * its tests call use first because logging goes through whatever logger is installed. The
 * StandardErrorTest cases let the lines go to the real standard error and read them back through
 * StderrCapture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "log/log.hpp"
#include "log/stderr_capture.hpp"

namespace korvane::log {
namespace {

using enum Level;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Installs a logger whose lines are collected here; the logger calls the sink one line at a time.
class LoggerTest : public ::testing::Test {
 protected:
  // The sink keeps a pointer to this fixture, so events may be logged only while the fixture
  // lives. It copies each line into a string of its own, and needs no lock since calls do not
  // overlap.
  void use(std::string_view filter_text, bool colour = false) {
    std::optional<Filter> filter = Filter::parse(filter_text);
    ASSERT_TRUE(filter.has_value());
    install(*std::move(filter), colour,
            [this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The lines without their time stamps (plain or coloured) and the space after them.
  std::vector<std::string> lines() const {
    // Static, so the pattern is compiled once. It takes exactly one space after the stamp, which
    // leaves the padding of " INFO" in the result.
    static const std::regex stamp(
        "^(\x1b\\[2m)?\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z(\x1b\\[0m)? ");
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      std::smatch m;
      EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
      // The suffix is what follows the matched stamp.
      out.push_back(m.suffix());
    }
    return out;
  }

  std::vector<std::string> lines_;
};

TEST_F(LoggerTest, WritesEventsThatPassTheFilter) {
  use("korvane_mcp=debug");
  KORVANE_LOG(Debug, "korvane_mcp::bridge", "connecting", {display("pipe", "korvane.bridge")});
  KORVANE_LOG(Info, "mcp::service", "serving");
  KORVANE_LOG(Trace, "korvane_mcp::bridge", "bytes");
  // event applies the filter by itself, without the macro: this line passes and the Info event for
  // mcp::handler below does not.
  event(Warn, "korvane_mcp::server", "late");
  event(Info, "mcp::handler", "ignored");
  EXPECT_THAT(lines(), ElementsAre("DEBUG korvane_mcp::bridge: connecting pipe=korvane.bridge\n",
                                   " WARN korvane_mcp::server: late\n"));
}

TEST_F(LoggerTest, FieldsOfDisabledEventsAreNotBuilt) {
  use("info");
  int built = 0;
  // Counts how often the field value is really computed. KORVANE_LOG must test the level before it
  // evaluates its arguments, so the quiet event leaves the count at 0 and the loud one raises it
  // to 1.
  const auto value = [&] {
    ++built;
    return std::string("v");
  };
  KORVANE_LOG(Debug, "korvane_mcp", "quiet", {display("a", value())});
  EXPECT_FALSE(enabled(Debug, "korvane_mcp"));
  EXPECT_EQ(built, 0);
  KORVANE_LOG(Info, "korvane_mcp", "loud", {display("a", value())});
  EXPECT_EQ(built, 1);
  EXPECT_THAT(lines(), ElementsAre(" INFO korvane_mcp: loud a=v\n"));
}

TEST_F(LoggerTest, EmptyFilterWritesNothing) {
  // A lone comma parses to a filter without directives, so use succeeds and then no level is
  // enabled.
  use(",");
  for (Level level : {Error, Warn, Info, Debug, Trace}) {
    EXPECT_FALSE(enabled(level, "korvane_mcp"));
    event(level, "korvane_mcp", "never");
  }
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(LoggerTest, EnabledSpansNameEveryEventOfTheProcess) {
  use("info,korvane_mcp::bridge=debug", true);
  {
    Span serve(Info, "serve");
    Span hidden(Debug, "hidden");  // its level is not enabled for its (empty) target
    Span inner(Debug, "inner", "korvane_mcp::bridge");
    // Spans belong to the process and not to the thread that opened them, so an event from another
    // thread names them too. The join makes sure it is logged before the block ends and closes the
    // spans.
    std::thread([] { event(Info, "mcp::service", "request"); }).join();
  }
  // The spans have ended with the block, so this line carries only its target.
  event(Info, "mcp::service", "after");
  EXPECT_THAT(lines(), ElementsAre("\x1b[32m INFO\x1b[0m \x1b[1mserve\x1b[0m\x1b[2m:\x1b[0m"
                                   "\x1b[1minner\x1b[0m\x1b[2m:\x1b[0m "
                                   "\x1b[2mmcp::service\x1b[0m\x1b[2m:\x1b[0m request\n",
                                   "\x1b[32m INFO\x1b[0m \x1b[2mmcp::service\x1b[0m\x1b[2m:\x1b[0m "
                                   "after\n"));
}

TEST_F(LoggerTest, SpanOfAFilteredTargetIsNotShown) {
  // No directive covers mcp::service or the empty target of the second span, so neither name
  // appears although the event itself passes.
  use("korvane_mcp=debug");
  Span serve(Info, "serve", "mcp::service");
  Span outer(Info, "outer");
  event(Debug, "korvane_mcp::bridge", "sent");
  EXPECT_THAT(lines(), ElementsAre("DEBUG korvane_mcp::bridge: sent\n"));
}

TEST_F(LoggerTest, SpansEndInAnyOrder) {
  use("info");
  // Held by pointer so that it can end before the later span, against the usual order of
  // destruction. Ending it must remove its own entry and leave "second" in place.
  auto first = std::make_unique<Span>(Info, "first");
  Span second(Info, "second");
  first.reset();
  event(Info, "t", "m");
  EXPECT_THAT(lines(), ElementsAre(" INFO second: t: m\n"));
}

TEST_F(LoggerTest, ConcurrentEventsGiveWholeLines) {
  use("info");
  constexpr int kThreads = 8;
  constexpr int kEvents = 300;
  const std::string payload(5000, 'x');  // longer than a pipe's atomic write
  {
    // The inner block ends by destroying the jthreads, which joins them, so lines_ is complete
    // before it is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEvents; ++i) {
          event(Info, "korvane_mcp", "event",
                {display("thread", std::to_string(t)), display("i", std::to_string(i)),
                 display("payload", payload)});
        }
      });
    }
  }
  ASSERT_EQ(lines_.size(), static_cast<std::size_t>(kThreads * kEvents));
  std::vector<int> next(kThreads, 0);
  // A line broken into by another thread would not match: the payload must be 5000 unbroken x
  // characters up to the line feed. One digit is enough for threads 0 to 7.
  const std::regex shape(R"( INFO korvane_mcp: event thread=(\d) i=(\d+) payload=x{5000}\n)");
  for (const std::string& line : lines()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
    const int thread = std::stoi(m[1]);
    // Lines of different threads may mix, but each thread's numbers must run 0, 1, 2 without gaps;
    // the counter moves on after each comparison.
    EXPECT_EQ(std::stoi(m[2]), next[thread]++);  // each thread's lines in its own order
  }
}

TEST(StandardErrorTest, ConcurrentLinesReachStandardErrorWhole) {
  // Without a sink argument the lines go to standard error.
  install(*Filter::parse("debug"), false);
  const std::string payload(10000, 'y');
  StderrCapture capture;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i)
          event(Debug, "korvane_mcp", payload);
      });
    }
  }
  const std::string text = capture.finish();
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG korvane_mcp: y{10000})");
  std::size_t count = 0;
  std::size_t start = 0;
  // Walks the text line by line; the range passed to the pattern leaves out the line feed. At the
  // end start is just past the last line feed, so comparing it with the text's size shows that no
  // partial line is left over.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ASSERT_TRUE(std::regex_match(text.begin() + start, text.begin() + end, shape));
    ++count;
  }
  EXPECT_EQ(start, text.size());
  // Four threads with 100 events each.
  EXPECT_EQ(count, 400u);
}

// The process-wide set-up from the environment; installs once per process.
TEST(StandardErrorTest, InitLoggingReadsTheEnvironment) {
  // Both variables must be set before init_logging reads them.
  set_env("KORVANE_MCP_LOG", "korvane_mcp=debug");
  set_env("NO_COLOR", "");  // set but empty: colour stays on, also into a file
  StderrCapture capture;
  init_logging();
  KORVANE_LOG(Debug, "korvane_mcp::bridge", "connected");
  KORVANE_LOG(Info, "mcp::service", "hidden");
  const std::string text = capture.finish();
  EXPECT_TRUE(enabled(Debug, "korvane_mcp::paths"));
  // The configured filter names korvane_mcp alone, so even an Error from another target is
  // stopped.
  EXPECT_FALSE(enabled(Error, "mcp::transport"));
  const std::regex shape(
      "\x1b\\[2m\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z\x1b\\[0m "
      "\x1b\\[34mDEBUG\x1b\\[0m "
      "\x1b\\[2mkorvane_mcp::bridge\x1b\\[0m\x1b\\[2m:\x1b\\[0m connected\n");
  // regex_match must cover the whole text, so this also proves that the hidden event wrote
  // nothing.
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

}  // namespace
}  // namespace korvane::log
