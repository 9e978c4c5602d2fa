/*
 * Checks the text of a log line byte for byte, with fixed times in place of the clock.
 * format_timestamp turns microseconds since 1970 into a UTC date, and format_line joins time,
 * level, spans, target, message and fields, with or without terminal colours. The tables cover
 * dates far from the present, escapes of control characters and the special field names.
 */
#include <gtest/gtest.h>

#include "log/log.hpp"

namespace korvane::log {
namespace {

using enum Level;

// 24 * 60 * 60 * 1,000,000, which lets the table below give dates as day counts.
constexpr long long kMicrosPerDay = 86'400'000'000LL;
constexpr long long kWhen = 1'797'864'151'123'456LL;  // 2026-12-21T14:42:31.123456Z

TEST(FormatTest, TimeStamps) {
  // Times before 1970 must round down to the earlier day: -1 is the last microsecond of 1969, not
  // a negative fraction of 1970. Day 11016 is the leap day of 2000, and adding a day less one
  // microsecond gives its last instant. Years above 9999 get a plus sign. Year 0 exists, and the
  // day before it belongs to year -0001.
  const struct {
    long long micros;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {kWhen, "2026-12-21T14:42:31.123456Z"},
      {11016 * kMicrosPerDay + kMicrosPerDay - 1, "2000-02-29T23:59:59.999999Z"},
      {2932896 * kMicrosPerDay + kMicrosPerDay - 1, "9999-12-31T23:59:59.999999Z"},
      {2932897 * kMicrosPerDay, "+10000-01-01T00:00:00.000000Z"},
      {-719528 * kMicrosPerDay, "0000-01-01T00:00:00.000000Z"},
      {-719529 * kMicrosPerDay + 1, "-0001-12-31T00:00:00.000001Z"},
      {-719893 * kMicrosPerDay, "-0001-01-01T00:00:00.000000Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_timestamp(c.micros), c.text) << c.micros;
}

TEST(FormatTest, PlainLines) {
  // The level is padded on the left to five characters, hence two spaces before INFO and one
  // before DEBUG.
  EXPECT_EQ(format_line(kWhen, Info, {}, "korvane_mcp", "starting korvane-mcp 1.0.0", {}, false),
            "2026-12-21T14:42:31.123456Z  INFO korvane_mcp: starting korvane-mcp 1.0.0\n");
  // The three kinds of field differ in their value: display and debug write the text without
  // quotes, while string adds quotes and escapes.
  EXPECT_EQ(format_line(kWhen, Debug, {"serve", "inner"}, "korvane_mcp::bridge", "sending request",
                        {display("method", "service.list"), string("name", "a\"b"),
                         debug("reply", "Some(3)")},
                        false),
            "2026-12-21T14:42:31.123456Z DEBUG serve:inner: korvane_mcp::bridge: sending request "
            "method=service.list name=\"a\\\"b\" reply=Some(3)\n");
  // Without a time the line is still written, with a fixed text in the place of the stamp.
  EXPECT_EQ(format_line(std::nullopt, Warn, {"serve"}, "mcp::service", "gone", {}, false),
            "<unknown time>  WARN serve: mcp::service: gone\n");
}

// Outside input quoted in a message or display value cannot drive the terminal or start a
// second line.
TEST(FormatTest, ControlCharactersInTextAreEscaped) {
  EXPECT_EQ(format_line(kWhen, Debug, {}, "mcp::service", "line \x1b[31mred\r\nfake\tok\x7f",
                        {display("raw", "a\x1b]0;t\x07"), string("s", "\x1b")}, false),
            "2026-12-21T14:42:31.123456Z DEBUG mcp::service: line \\x1b[31mred\\x0d\\x0afake\tok"
            "\\x7f raw=a\\x1b]0;t\\x07 s=\"\\u{1b}\"\n");
}

TEST(FormatTest, LevelTexts) {
  const struct {
    Level level;
    const char* plain;
    const char* coloured;
  } cases[] = {
      {Trace, "TRACE", "\x1b[35mTRACE\x1b[0m"}, {Debug, "DEBUG", "\x1b[34mDEBUG\x1b[0m"},
      {Info, " INFO", "\x1b[32m INFO\x1b[0m"},  {Warn, " WARN", "\x1b[33m WARN\x1b[0m"},
      {Error, "ERROR", "\x1b[31mERROR\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(0, c.level, {}, "t", "m", {}, false),
              std::string("1970-01-01T00:00:00.000000Z ") + c.plain + " t: m\n");
    EXPECT_EQ(format_line(0, c.level, {}, "t", "m", {}, true),
              std::string("\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m ") + c.coloured +
                  " \x1b[2mt\x1b[0m\x1b[2m:\x1b[0m m\n");
  }
}

TEST(FormatTest, ColouredLine) {
  // The time, target and punctuation are dim, span names bold and field names italic; the message
  // and values have no style. Each style is reset before the next begins. The r# in front of a
  // field name is dropped, so r#type is shown as type.
  EXPECT_EQ(format_line(kWhen, Info, {"serve", "inner"}, "korvane_mcp::bridge", "sent",
                        {display("method", "tool.call"), string("r#type", "x y")}, true),
            "\x1b[2m2026-12-21T14:42:31.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[1mserve\x1b[0m\x1b[2m:\x1b[0m\x1b[1minner\x1b[0m\x1b[2m:\x1b[0m "
            "\x1b[2mkorvane_mcp::bridge\x1b[0m\x1b[2m:\x1b[0m sent "
            "\x1b[3mmethod\x1b[0m\x1b[2m=\x1b[0mtool.call "
            "\x1b[3mtype\x1b[0m\x1b[2m=\x1b[0m\"x y\"\n");
}

TEST(FormatTest, Fields) {
  const struct {
    const char* message;
    // The arrays behind these lists live as long as the table, since brace initialization extends
    // their lifetime as binding a reference would.
    std::initializer_list<Field> fields;
    const char* text;  // what follows "t: "
  } cases[] = {
      {"m", {display("a", "x \"y\"\n")}, "m a=x \"y\"\\x0a"},
      {"m", {string("a", "x\t\"y\"\\\n")}, "m a=\"x\\t\\\"y\\\"\\\\\\n\""},
      {"m", {debug("a", "[1, 2]")}, "m a=[1, 2]"},
      {"m", {string("empty", "")}, "m empty=\"\""},
      {"m", {display("r#type", "x"), display("r#", "y")}, "m type=x =y"},
      // Fields named "log." are left out, spaces and all.
      {"m", {display("log.target", "x"), display("a", "1"), display("log.line", "2")}, "m a=1"},
      {"m", {display("a", "1"), display("logs", "2")}, "m a=1 logs=2"},
      // No message: the fields start at once.
      {"", {display("a", "1"), display("b", "2")}, "a=1 b=2"},
      {"", {}, ""},
      {"", {display("message", "said"), display("b", "2")}, "said b=2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(0, Info, {}, "t", c.message, c.fields, false),
              std::string("1970-01-01T00:00:00.000000Z  INFO t: ") + c.text + "\n")
        << c.text;
  }
}

}  // namespace
}  // namespace korvane::log
