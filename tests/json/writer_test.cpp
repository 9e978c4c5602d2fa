/*
 * Checks the text made from Values: the compact and indented layouts, string escapes and the
 * shortest form of doubles. A nested sample value serves both layout tests, while strings and
 * numbers have tables of their own. The last test closes the circle with read_value, requiring
 * that written text parses back to an equal value.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/reader.hpp"

namespace korvane::json {
namespace {

// The keys are given out of order, "name" before "list", so that the output shows the sorting. The
// empty array and object are there because the indented layout treats them apart.
Value sample() {
  return Object{
      {"name", "a\"b\\c/d"},
      {"list",
       Array{Value(1), Value(-2), Value(2.5), Value(nullptr), Value(true), Array{}, Object{}}},
      {"nested", Object{{"z", Object{{"k", Array{Value(false)}}}}}},
  };
}

TEST(Writer, CompactFormHasNoWhiteSpaceAndSortedKeys) {
  EXPECT_EQ(
      to_compact(sample()),
      R"({"list":[1,-2,2.5,null,true,[],{}],"name":"a\"b\\c/d","nested":{"z":{"k":[false]}}})");
  // The writer appends to the string it is given; text already there must survive.
  std::string out = "prefix:";
  write_compact(Value(std::numeric_limits<std::int64_t>::min()), out);
  EXPECT_EQ(out, "prefix:-9223372036854775808");
  EXPECT_EQ(to_compact(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(Writer, IndentedFormUsesTwoSpacesPerLevel) {
  // Empty containers stay on one line, and no line feed follows the last brace.
  EXPECT_EQ(to_indented(sample()),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    null,\n"
            "    true,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"name\": \"a\\\"b\\\\c/d\",\n"
            "  \"nested\": {\n"
            "    \"z\": {\n"
            "      \"k\": [\n"
            "        false\n"
            "      ]\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_indented(Value("x")), "\"x\"");
  EXPECT_EQ(to_indented(Value(nullptr)), "null");
  EXPECT_EQ(to_indented(Object{}), "{}");
}

TEST(Writer, StringsGetOnlyTheNecessaryEscapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain / text", "\"plain / text\""},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8",
       "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8\""},
  };
  for (const Case& c : cases) {
    std::string out;
    write_string(c.text, out);
    EXPECT_EQ(out, c.written);
    EXPECT_EQ(read_value(out)->as_string(), c.text);
  }
}

TEST(Writer, DoublesTakeTheirShortestForm) {
  struct Case {
    double value;
    std::string written;
  };
  // 9999999999999998.0 lies just below the switch to exponents at 1e16. JSON has no NaN or
  // infinity, so both are written as null.
  const Case cases[] = {
      {100.0, "100.0"},
      {0.00012, "0.00012"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-123.456, "-123.456"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_double(c.value, out);
    EXPECT_EQ(out, c.written) << c.written;
  }
}

TEST(Writer, WhatIsWrittenReadsBackEqual) {
  // These texts must already be in the writer's own form, with sorted keys, no white space and
  // 1e+300 rather than 1e300, because the output is compared with them byte for byte.
  const std::string texts[] = {
      R"({"a":[1,-1,1.5,-0.0,1e+300,"\u0000x",{"":null}],"b":{"c":true}})",
      "[0.30000000000000004,2.2250738585072014e-308,123456789.123]",
  };
  for (const std::string& text : texts) {
    auto first = read_value(text);
    ASSERT_TRUE(first) << first.error().describe();
    const std::string written = to_compact(*first);
    // The text comparison also catches a lost sign on -0.0, which numeric equality would let
    // through.
    EXPECT_EQ(written, text);
    EXPECT_EQ(*read_value(written), *first);
    EXPECT_EQ(*read_value(to_indented(*first)), *first);
  }
}

}  // namespace
}  // namespace korvane::json
