/*
 * Drives Parser directly, first to skip whole values without building them and then step by step,
 * as a reader of typed records would. The helpers return "ok" or the described error, so one
 * string comparison covers both success and the position of a failure. For arrays the calls run
 * enter, eat, array_step before each element, leave, end_array and finish.
 */
#include "json/parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::json {
namespace {

// finish runs only after a successful skip_value, so the first failure is the one described. For
// "[] x" the skip succeeds and finish reports the x at column 4.
std::string skip(std::string_view text) {
  Parser p(text);
  if (p.skip_value() && p.finish())
    return "ok";
  return p.error().describe();
}

TEST(Parser, SkipReadsOverAnyDepthButKeepsTheSyntaxRules) {
  // 100,000 levels is far beyond the 127 that read_value accepts; skipping has no such limit.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {deep, "ok"},
      {R"([1,{"a":[true,null,-2.5e3]},"x\"y",{}])", "ok"},
      {"\"\xff\"", "ok"},  // strings read over are not checked for UTF-8
      {"1e999", "ok"},     // nor numbers for their range
      {R"(["\ud800","\udc00x","\uD800\u0041"])", "ok"},      // nor escapes for surrogates
      {R"("\u12G4")", "invalid escape at line 1 column 7"},  // but hex digits are checked
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "expected value at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 2})", "expected `,` or `}` at line 1 column 8"},
      {"{1}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  // The cut to 40 characters keeps the 200,000 brackets of the deep case out of a failure message.
  for (const Case& c : cases)
    EXPECT_EQ(skip(c.input), c.expected) << c.input.substr(0, 40);
}

// A record read from an array by position, as typed readers do: at most two elements.
std::string read_pair(std::string_view text) {
  Parser p(text);
  if (p.skip_white_space() != '[')
    return "not an array";
  if (!p.enter())
    return p.error().describe();
  p.eat();
  // The same flag goes into each step, because a comma is required before an element unless it is
  // the first.
  bool first = true;
  for (int i = 0; i < 2; ++i) {
    const Parser::Step step = p.array_step(first);
    if (step == Parser::Step::Fail)
      return p.error().describe();
    if (step == Parser::Step::End)
      break;
    Value ignored;
    if (!p.parse_value(ignored))
      return p.error().describe();
  }
  p.leave();
  // After two elements end_array still has to find the bracket. In "[1,null,3]" it looks past the
  // comma and reports column 9, where the 3 stands.
  if (!p.end_array() || !p.finish())
    return p.error().describe();
  return "ok";
}

TEST(Parser, StepsLetARecordReaderStopEarly) {
  EXPECT_EQ(read_pair("[1,null]"), "ok");
  EXPECT_EQ(read_pair("[1]"), "ok");
  EXPECT_EQ(read_pair("[1,null,3]"), "trailing characters at line 1 column 9");
  EXPECT_EQ(read_pair("[1,null,]"), "trailing comma at line 1 column 9");
  EXPECT_EQ(read_pair("[1,null"), "EOF while parsing a list at line 1 column 7");

  // A reason of the record reader carries the position the cursor reached.
  Parser p(R"({"result":1,"result":2})");
  p.skip_white_space();
  p.eat();
  bool first = true;
  std::string key;
  ASSERT_EQ(p.object_step(first), Parser::Step::Item);
  ASSERT_TRUE(p.parse_key(key) && p.parse_colon() && p.skip_value());
  ASSERT_EQ(p.object_step(first), Parser::Step::Item);
  ASSERT_TRUE(p.parse_key(key));
  p.fail_with("duplicate field `result`");
  // Column 20 is the closing quote of the second key, the last byte parse_key took.
  EXPECT_EQ(p.error().describe(), "duplicate field `result` at line 1 column 20");
}

}  // namespace
}  // namespace korvane::json
