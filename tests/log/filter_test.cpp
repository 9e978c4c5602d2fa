/*
 * Checks how a filter text such as "info,korvane_mcp=debug" decides which events pass.
 * Filter::parse either takes the whole text or gives no filter, while Filter::from_environment
 * falls back to "info" where the value is missing or bad. The tests ask enabled with a level and a
 * target, and most_verbose for the highest level over the directives.
 */
#include <gtest/gtest.h>

#include "log/log.hpp"

namespace korvane::log {
namespace {

using enum Level;

// One question to a filter: whether an event of this level and target passes it.
struct EventCase {
  const char* filter;
  Level level;
  const char* target;
  bool passes;
};

TEST(FilterTest, MostSpecificMatchingDirectiveDecides) {
  // A bare level covers any target, and a named target also covers the modules below it. If no
  // directive covers the target, the event is dropped whatever its level, so "korvane_mcp=debug"
  // stops even an Error from mcp::handler. With "warn,korvane_mcp::bridge=trace" the target
  // korvane_mcp::server is covered by the bare level alone: Warn passes and Info does not.
  const EventCase cases[] = {
      {"info", Info, "korvane_mcp", true},
      {"info", Error, "mcp::service", true},
      {"info", Debug, "korvane_mcp", false},
      // A target directive covers only targets it is a prefix of.
      {"korvane_mcp=debug", Debug, "korvane_mcp::bridge", true},
      {"korvane_mcp=debug", Debug, "korvane_mcp", true},
      {"korvane_mcp=debug", Trace, "korvane_mcp::bridge", false},
      {"korvane_mcp=debug", Info, "mcp::service", false},
      {"korvane_mcp=debug", Error, "mcp::handler", false},
      {"korvane_mcp=debug", Info, "mcp::transport", false},
      {"korvane_mcp::bridge=debug", Debug, "korvane_mcp", false},
      // The longer target wins over the shorter one and the bare level, in any order.
      {"warn,korvane_mcp::bridge=trace", Trace, "korvane_mcp::bridge", true},
      {"warn,korvane_mcp::bridge=trace", Info, "korvane_mcp::server", false},
      {"warn,korvane_mcp::bridge=trace", Warn, "korvane_mcp::server", true},
      {"korvane_mcp::bridge=debug,korvane_mcp=off", Debug, "korvane_mcp::bridge", true},
      {"korvane_mcp=off,korvane_mcp::bridge=debug", Error, "korvane_mcp::server", false},
      {"trace,korvane_mcp=off", Error, "korvane_mcp::paths", false},
      {"trace,korvane_mcp=off", Trace, "mcp::service", true},
      {"korvane_mcp=error,info", Warn, "korvane_mcp", false},
      // Of two directives for one target the later holds.
      {"debug,info", Debug, "x", false},
      {"korvane_mcp=off,korvane_mcp=trace", Trace, "korvane_mcp", true},
      // Level names in any letter case; empty pieces skipped.
      {"DEBUG", Debug, "x", true},
      {"korvane_mcp=Trace", Trace, "korvane_mcp::server", true},
      {",,warn,,", Warn, "x", true},
      {",,warn,,", Info, "x", false},
      {"off", Error, "x", false},
  };
  for (const EventCase& c : cases) {
    const std::optional<Filter> filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter.has_value()) << c.filter;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.passes)
        << c.filter << " level " << static_cast<int>(c.level) << " target " << c.target;
  }
}

TEST(FilterTest, OneBadDirectiveRejectsTheWholeText) {
  // Nothing is trimmed, so a space beside a level or target spoils the text, and levels are
  // accepted by name but not as a number. A good directive does not rescue a bad one, as
  // "info,verbose" shows.
  for (const char* text :
       {"korvane_mcp=", "verbose", "a=b=c", "info,verbose", "korvane_mcp=debug,=info", "=debug",
        " info", "info ", "korvane_mcp =debug", "korvane_mcp[serve]=debug", "3", "infos"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
    // The environment's filter falls back to "info".
    const Filter fallback = Filter::from_environment(text);
    // Info passing and Debug failing together fix the fallback at exactly the info level.
    EXPECT_TRUE(fallback.enabled(Info, "korvane_mcp::bridge")) << text;
    EXPECT_FALSE(fallback.enabled(Debug, "korvane_mcp::bridge")) << text;
  }
}

TEST(FilterTest, EmptyTextPassesNothing) {
  // A text without directives is valid, unlike a bad one, so from_environment keeps it and does
  // not fall back to info: even Error is stopped.
  for (const char* text : {"", ",", ",,,"}) {
    const std::optional<Filter> filter = Filter::parse(text);
    ASSERT_TRUE(filter.has_value()) << text;
    EXPECT_EQ(filter->most_verbose(), 0) << text;
    EXPECT_FALSE(filter->enabled(Error, "korvane_mcp")) << text;
    EXPECT_FALSE(Filter::from_environment(text).enabled(Error, "korvane_mcp")) << text;
  }
}

TEST(FilterTest, EnvironmentValueFallsBackToInfo) {
  const struct {
    const char* value;
    bool debug_passes;
  } cases[] = {
      {nullptr, false},                           // unset
      {"korvane_mcp=debug\xff", false},           // not UTF-8
      {"korvane_mcp=debug,\xed\xa0\x80", false},  // an encoded surrogate
      {"korvane_mcp=debug", true},
      {"\xc3\xa9=off,korvane_mcp=debug", true},  // a non-ASCII target is fine
  };
  for (const auto& c : cases) {
    const Filter filter = Filter::from_environment(c.value);
    const char* shown = c.value == nullptr ? "(unset)" : c.value;
    EXPECT_EQ(filter.enabled(Debug, "korvane_mcp::bridge"), c.debug_passes) << shown;
    // The two questions have opposite answers. With korvane_mcp=debug in force no directive covers
    // mcp::service, so its Info event is stopped; under the info fallback that event passes and
    // the bridge's Debug event does not.
    EXPECT_EQ(filter.enabled(Info, "mcp::service"), !c.debug_passes) << shown;
  }
}

TEST(FilterTest, MostVerboseLevelOfAnyDirective) {
  EXPECT_EQ(Filter::info().most_verbose(), static_cast<int>(Info));
  // The highest level counts whichever target it belongs to and wherever it stands in the text;
  // "off" counts as 0.
  EXPECT_EQ(Filter::parse("error,korvane_mcp::bridge=trace,x=debug")->most_verbose(),
            static_cast<int>(Trace));
  EXPECT_EQ(Filter::parse("off,korvane_mcp=off")->most_verbose(), 0);
}

}  // namespace
}  // namespace korvane::log
