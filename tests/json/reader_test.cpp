/*
 * Checks read_value from end to end: which texts it rejects and with what reason and position, how
 * deep it nests, how it classes numbers, decodes strings and orders object keys. Failures are
 * compared as described text through failure_of, while successes are inspected through the Value
 * or written back with to_compact. The trimming of white space at the end of a text is tested
 * last, on its own.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/writer.hpp"

namespace korvane::json {
namespace {

// A text that is accepted against expectation comes back as "read as" plus its compact form, so
// the mismatch shows what was parsed.
std::string failure_of(std::string_view text) {
  auto r = read_value(text);
  if (r)
    return "read as " + to_compact(*r);
  return r.error().describe();
}

// Shared by several tables; expected holds an error text, a decoded string or a trimmed text,
// depending on the test.
struct Case {
  std::string input;
  std::string expected;
};

TEST(Reader, SyntaxFailuresNameReasonAndPosition) {
  // Some positions show when a check runs. UTF-8 is judged once the closing quote is reached: for
  // the bytes of "ab" and a lone 0xC3 in quotes the error stands at column 5, the quote itself,
  // and a bad escape later in the same string is reported instead. An out-of-range number is
  // normally reported at its last digit, but 1e99999999999 fails at column 12, its tenth exponent
  // digit, with one digit still unread.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1] x", "trailing characters at line 1 column 5"},
      // Literals
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nulL", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      // Arrays
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,null", "EOF while parsing a list at line 1 column 7"},
      {"[1,null,3", "EOF while parsing a list at line 1 column 9"},
      {"[1,null,", "EOF while parsing a value at line 1 column 8"},
      {"[1,null,3,]", "trailing comma at line 1 column 11"},
      {"[1,null,3 4]", "expected `,` or `]` at line 1 column 11"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      // Objects
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":})", "expected value at line 1 column 6"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      // Numbers
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e400]", "number out of range at line 1 column 9"},
      {"1.7976931348623159e308", "number out of range at line 1 column 22"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"18446744073709551616.", "EOF while parsing a value at line 1 column 21"},
      // Strings
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      // The four bytes of a \u escape are taken before they are judged.
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12"})", "invalid escape at line 1 column 7"},
      {R"(["\uD800\uDC0"])", "invalid escape at line 1 column 14"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"ab\xc3\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xff\\x\"", "invalid escape at line 1 column 4"},
      {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
      // Lines are counted when the text holds line feeds.
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {"[1,\n2,\n", "EOF while parsing a value at line 3 column 0"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure_of(c.input), c.expected) << c.input;
}

TEST(Reader, NestingIsLimitedTo127Levels) {
  // Builds n levels of one bracket kind. Objects need a key and an innermost value, so the opening
  // run is rebuilt for them: n = 2 with braces gives {"k":{"k":1}}.
  auto nested = [](std::size_t n, char open, char close) {
    std::string s(n, open);
    if (open == '{') {
      s.clear();
      for (std::size_t i = 0; i < n; ++i)
        s += "{\"k\":";
      s += "1";
    }
    return s + std::string(n, close);
  };
  EXPECT_TRUE(read_value(nested(127, '[', ']')));
  EXPECT_TRUE(read_value(nested(127, '{', '}')));
  EXPECT_EQ(failure_of(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  // Each level before the failing one takes five bytes, {"k": in full, so the 128th brace stands
  // at 127 * 5 + 1 = 636.
  EXPECT_EQ(failure_of(nested(128, '{', '}')), "recursion limit exceeded at line 1 column 636");
  // Deep input fails at the limit without descending further.
  EXPECT_EQ(failure_of(std::string(1'000'000, '[')),
            "recursion limit exceeded at line 1 column 128");
  // Levels are counted, not brackets: siblings do not add up.
  std::string wide = "[";
  // Every sibling is 100 levels deep inside one outer array, so the depth peaks at 101 although
  // over 100,000 brackets are opened. A counter that was not lowered on leaving an array would
  // fail at the second sibling.
  for (int i = 0; i < 1000; ++i)
    wide += nested(100, '[', ']') + ",";
  // The 0 follows the comma left by the last sibling, since a trailing comma would be a syntax
  // error.
  wide += "0]";
  EXPECT_TRUE(read_value(wide));
}

TEST(Reader, NumbersFallIntoThreeClasses) {
  struct NumberCase {
    std::string input;
    Value::Kind kind;
    double as_double;  // the value, for every class
  };
  // An integer without fraction or exponent is Unsigned up to 2^64 - 1 or Negative down to -2^63;
  // beyond these limits it becomes a Double and may be rounded. A fraction or exponent makes a
  // Double even of a whole value such as 5.0. "-0" is a Double because no integer can keep its
  // sign. Values too small for a double become zero rather than an error, and a zero mantissa
  // makes even a huge exponent harmless.
  const NumberCase cases[] = {
      {"0", Value::Kind::Unsigned, 0},
      {"18446744073709551615", Value::Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", Value::Kind::Double, 18446744073709551616.0},
      {"123456789012345678901234567890", Value::Kind::Double, 1.2345678901234568e29},
      {"-1", Value::Kind::Negative, -1},
      {"-9223372036854775808", Value::Kind::Negative, -9223372036854775808.0},
      {"-9223372036854775809", Value::Kind::Double, -9223372036854775809.0},
      {"-0", Value::Kind::Double, -0.0},
      {"5.0", Value::Kind::Double, 5},
      {"1e2", Value::Kind::Double, 100},
      {"1E+2", Value::Kind::Double, 100},
      {"-2.5e-3", Value::Kind::Double, -0.0025},
      {"0.1", Value::Kind::Double, 0.1},
      {"2.2250738585072011e-308", Value::Kind::Double, 2.2250738585072011e-308},
      {"1e-400", Value::Kind::Double, 0},
      {"0e99999999999", Value::Kind::Double, 0},
      {"1e-99999999999", Value::Kind::Double, 0},
      {"1.7976931348623157e308", Value::Kind::Double, 1.7976931348623157e308},
  };
  for (const NumberCase& c : cases) {
    auto r = read_value(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().describe();
    EXPECT_EQ(r->kind(), c.kind) << c.input;
    // The accessor that matches the kind fills this in, so one comparison as double serves the
    // three classes.
    double got = 0;
    if (auto u = r->if_unsigned())
      got = static_cast<double>(*u);
    if (auto n = r->if_negative())
      got = static_cast<double>(*n);
    if (auto d = r->if_double())
      got = *d;
    EXPECT_EQ(got, c.as_double) << c.input;
  }
  // The table compares doubles, and as a double 18446744073709551615 rounds to 2^64, the same as
  // its neighbour. The integers at both limits are therefore compared exactly here.
  EXPECT_EQ(read_value("18446744073709551615")->as_unsigned(), 18446744073709551615ULL);
  EXPECT_EQ(read_value("-9223372036854775808")->as_negative(), INT64_MIN);
  // -0.0 compares equal to 0.0, so the sign of a zero needs signbit. The second case is a negative
  // number that underflows and must keep its sign.
  EXPECT_TRUE(std::signbit(read_value("-0")->as_double()));
  EXPECT_TRUE(std::signbit(read_value("-1e-400")->as_double()));
}

TEST(Reader, StringsResolveEscapesAndKeepUtf8) {
  // A surrogate pair joins into one character: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
  // U+1F600, four bytes in UTF-8. The NUL is built by count because a literal would end at it.
  // Byte 0x7F may stand unescaped, as only U+0000 to U+001F are refused.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"\"a\x7f\"", "a\x7f"},
  };
  for (const Case& c : cases) {
    auto r = read_value(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().describe();
    EXPECT_EQ(r->as_string(), c.expected) << c.input;
  }
  // A long string, with and without escapes, is read whole.
  const std::string big(3'000'000, 'x');
  EXPECT_EQ(read_value("\"" + big + "\"")->as_string(), big);
  EXPECT_EQ(read_value("\"" + big + "\\n\"")->as_string(), big + "\n");
  // The column is the opening quote plus the 3,000,000 bytes read before the text ran out.
  EXPECT_EQ(failure_of("\"" + big), "EOF while parsing a string at line 1 column 3000001");
}

TEST(Reader, ObjectsKeepKeysInByteOrderAndTheLastOfARepeatedKey) {
  auto r = read_value(
      " { \"b\" : 1 , \"a\" : [true, false, null], \"B\": {}, \"\xc3\xa9\": 4, \"b\": 2 } \r\n");
  ASSERT_TRUE(r) << r.error().describe();
  // Byte order puts "B" (0x42) before "a" (0x61) and the two-byte key, which starts with 0xC3,
  // last. Of the two "b" entries the later value 2 remains.
  EXPECT_EQ(to_compact(*r), "{\"B\":{},\"a\":[true,false,null],\"b\":2,\"\xc3\xa9\":4}");
  EXPECT_EQ(r->find("b")->as_unsigned(), 2u);
  // Keys are compared after their escapes are resolved.
  EXPECT_EQ(to_compact(*read_value(R"({"a":1,"\u0061":2})")), R"({"a":2})");
}

TEST(Reader, TrimsUnicodeWhiteSpaceAtTheEndOnly) {
  // The third case ends in U+00A0, U+3000, U+2028 and U+0085, characters of two or three bytes
  // that must be removed whole. Leading white space stays, and a text of nothing but white space
  // becomes empty.
  const Case cases[] = {
      {"{} \r\n", "{}"},
      {"x\t\v\f", "x"},
      {"x\xc2\xa0\xe3\x80\x80\xe2\x80\xa8\xc2\x85", "x"},
      {" \tx", " \tx"},
      {"x\xe2\x80\x8b", "x\xe2\x80\x8b"},  // U+200B is no white space
      {"\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trim_trailing_white_space(c.input), c.expected);
}

}  // namespace
}  // namespace korvane::json
