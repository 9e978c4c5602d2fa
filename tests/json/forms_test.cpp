/*
 * Pins the exact wording of values in messages: doubles through float_text, quoted text through
 * debug_string, and parsed values through unexpected_form. Each test walks a table of inputs with
 * their full expected text. The last one feeds JSON through read_value first, so its wording also
 * depends on how the reader classes numbers.
 */
#include "json/forms.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"

namespace korvane::json {
namespace {

TEST(Forms, FloatText) {
  struct Case {
    double value;
    std::string text;
  };
  // Plain notation holds from 0.00001 up to 1e15 here, with ".0" added to whole values; 1e16 and
  // 0.000001 switch to an exponent, which carries a plus sign when positive.
  const Case cases[] = {
      {1.5, "1.5"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {-2.5, "-2.5"},
      {80.0, "80.0"},
      {0.5, "0.5"},
      {1.5e300, "1.5e+300"},
      {2.5e-7, "2.5e-7"},
      {1e20, "1e+20"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(float_text(c.value), c.text);
}

TEST(Forms, DebugStringEscapesWhatIsNotPrintable) {
  struct Case {
    std::string text;
    std::string debug;
  };
  // The explicit length 4 keeps the leading NUL, at which a plain literal would end.
  const Case cases[] = {
      {"80", R"("80")"},
      {"\t\"a", R"("\t\"a")"},
      {std::string("\0\r\n\\", 4), R"("\0\r\n\\")"},
      {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"it's", R"("it's")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
      {"e\xcc\x81", R"("e\u{301}")"},  // combining acute accent
      {"\xc2\xa0|\xe2\x80\x8b|\xe2\x80\xa8", R"("\u{a0}|\u{200b}|\u{2028}")"},
      {"\xee\x80\x80|\xcd\xb8|\xc2\xad", R"("\u{e000}|\u{378}|\u{ad}")"},  // Co, Cn, Cf
      {"\xf3\xa0\x80\x81", R"("\u{e0001}")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(debug_string(c.text), c.debug) << c.debug;
}

TEST(Forms, UnexpectedFormNamesTheReceivedValue) {
  struct Case {
    std::string json;
    std::string form;
  };
  // 18446744073709551616 is 2^64, one past the unsigned 64-bit range, so it is named as a rounded
  // double.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"80.0", "floating point `80.0`"},
      {"-0", "floating point `-0.0`"},
      {"1e20", "floating point `1e+20`"},
      {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
      {R"("80")", R"(string "80")"},
      {R"("a\tb")", R"(string "a\tb")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unexpected_form(*read_value(c.json)), c.form) << c.json;
}

}  // namespace
}  // namespace korvane::json
