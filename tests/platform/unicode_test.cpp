/*
 * Checks UTF-8 validation and the conversions between UTF-8 and wide strings against fixed byte
 * sequences. The lenient conversions put U+FFFD in place of bad input, while the strict one
 * returns no value, so the same input is often given to both.
 */
#include "platform/unicode.hpp"

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

TEST(Utf8Validity, AcceptsWellFormedAndRejectsEveryIllFormedKind) {
  struct Case {
    const char* desc;
    std::string_view bytes;
    bool valid;
  };
  // The NUL case passes its length because a string_view made from a plain literal would stop at
  // the zero byte. Some literals are split because a hex escape would swallow the digits that
  // follow.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "plain text", true},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"highest scalar value", "\xF4\x8F\xBF\xBF", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"nul byte", std::string_view("a\0b", 3), true},
      {"stray continuation", "\x80", false},
      {"invalid lead byte", "\xFF", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated at end", "ok\xE2\x82", false},
      {"truncated before ascii", "\xE2\x82x", false},
      {"long ascii runs around a sequence",
       "0123456789abcdef\xC3\xA9"
       "0123456789abcdef",
       true},
      {"a bad byte after a long ascii run", "0123456789abcdef\xFF", false},
      {"a bad byte amid a long ascii run",
       "01234567\x80"
       "89abcdef01234567",
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.desc;
}

TEST(WideConversion, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  const std::wstring wide = to_wide(text);
  // With 16-bit wchar_t, U+1F600 needs a surrogate pair: less 0x10000 it is 0xF600, giving 0xD83D
  // and 0xDE00.
  if constexpr (sizeof(wchar_t) == 2) {
    EXPECT_EQ(wide, (std::wstring{L'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, L'z'}));
  } else {
    EXPECT_EQ(wide, (std::wstring{L'a', 0xE9, 0x20AC, static_cast<wchar_t>(0x1F600), L'z'}));
  }
  EXPECT_EQ(to_utf8(wide), text);
  EXPECT_EQ(to_utf8_strict(wide), text);
}

TEST(WideConversion, ReplacesEachIllFormedSequenceOnce) {
  // A truncated sequence followed by a stray byte: two replacement characters, then the rest.
  EXPECT_EQ(to_wide("a\xE2\x82\xFF"
                    "b"),
            (std::wstring{L'a', 0xFFFD, 0xFFFD, L'b'}));
  // ED cannot be followed by A0, so no two bytes form a valid start and each is replaced alone.
  EXPECT_EQ(to_wide("\xED\xA0\x80"), (std::wstring{0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(WideConversion, UnpairedSurrogateIsReplacedOrRejected) {
  const std::wstring lone{L'x', static_cast<wchar_t>(0xD800), L'y'};
  EXPECT_EQ(to_utf8(lone), "x\xEF\xBF\xBDy");
  EXPECT_EQ(to_utf8_strict(lone), std::nullopt);
  // A low surrogate with no high one before it is unpaired too.
  const std::wstring trailing_low{static_cast<wchar_t>(0xDC00)};
  EXPECT_EQ(to_utf8_strict(trailing_low), std::nullopt);
}

}  // namespace
}  // namespace korvane::platform
