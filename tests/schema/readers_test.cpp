/*
 * Checks the functions that turn one JSON value into a typed argument or into a reason text. The
 * table checks follow one path: parse builds the JSON value, outcome picks the reader named by
 * Kind, and render turns the result into text, so that values and refusals can be compared alike.
 * Other tests look at how strings and floating point numbers are quoted inside a reason, at moves
 * that must not copy, and at the error answer built from a reason.
 */
#include "schema/readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "schema/parameters.hpp"

namespace korvane::schema {
namespace {

enum class Kind { string, boolean, u16, u32, list, log_kind, scope };

// Successes and failures end up as the same type here, and the "= " prefix keeps them apart: the
// JSON string "80" gives = "80", while a refusal is the bare reason.
template <class T>
std::string render(Read<T> read) {
  if (!read)
    return read.error();
  return "= " + json::to_compact(parameter_value(*read));
}

// The reader's result as "= <value as JSON>", or its reason text.
std::string outcome(Kind kind, json::Value value) {
  // The value is moved into the one reader that runs. There is no default case, so compilers can
  // warn when a new Kind has no branch.
  switch (kind) {
    case Kind::string:
      return render(read_string(std::move(value)));
    case Kind::boolean:
      return render(read_boolean(std::move(value)));
    case Kind::u16:
      return render(read_unsigned16(std::move(value)));
    case Kind::u32:
      return render(read_unsigned32(std::move(value)));
    case Kind::list:
      return render(read_string_list(std::move(value)));
    case Kind::log_kind:
      return render(read_log_kind(std::move(value)));
    case Kind::scope:
      return render(read_reissue_scope(std::move(value)));
  }
  // Reached only with a number outside the enumeration, as every Kind returns above.
  return {};
}

json::Value parse(std::string_view text) {
  auto value = json::read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  // Text that does not parse has already failed the test; a default value lets the remaining rows
  // still run.
  return value ? std::move(*value) : json::Value();
}

// One row of the table below. Refusals differ by cause: for u16, 65536 is an "invalid value"
// because it is an integer out of range, while 80.0 is an "invalid type" because a floating point
// number is not turned into an integer, even a whole one.
struct Case {
  Kind kind;
  // The number's spelling matters: 18446744073709551615 (2^64 - 1) stays an integer, while
  // 18446744073709551616 and -0 arrive as floating point and are refused as a wrong type.
  std::string_view input;  // JSON text
  // An enumeration may come as a string or as a map with one key and a null value, so
  // {"access":null} reads like "access". {} fails on the key count and {"error":1} on the value.
  // An unknown name is reported before its value is looked at, as {"nope":1} shows.
  std::string_view expected;
};

// Every JSON type against every field kind.
constexpr Case every_type[] = {
    {Kind::string, "null", "invalid type: null, expected a string"},
    {Kind::string, "true", "invalid type: boolean `true`, expected a string"},
    {Kind::string, "5", "invalid type: integer `5`, expected a string"},
    {Kind::string, "-5", "invalid type: integer `-5`, expected a string"},
    {Kind::string, "1.5", "invalid type: floating point `1.5`, expected a string"},
    {Kind::string, R"("80")", R"(= "80")"},
    {Kind::string, R"("")", R"(= "")"},
    {Kind::string, "[]", "invalid type: sequence, expected a string"},
    {Kind::string, "{}", "invalid type: map, expected a string"},

    {Kind::boolean, "null", "invalid type: null, expected a boolean"},
    {Kind::boolean, "false", "= false"},
    {Kind::boolean, "1", "invalid type: integer `1`, expected a boolean"},
    {Kind::boolean, "-5", "invalid type: integer `-5`, expected a boolean"},
    {Kind::boolean, "1.5", "invalid type: floating point `1.5`, expected a boolean"},
    {Kind::boolean, R"("true")", R"(invalid type: string "true", expected a boolean)"},
    {Kind::boolean, "[]", "invalid type: sequence, expected a boolean"},
    {Kind::boolean, "{}", "invalid type: map, expected a boolean"},

    {Kind::u16, "null", "invalid type: null, expected u16"},
    {Kind::u16, "true", "invalid type: boolean `true`, expected u16"},
    {Kind::u16, "0", "= 0"},
    {Kind::u16, "65535", "= 65535"},
    {Kind::u16, "65536", "invalid value: integer `65536`, expected u16"},
    {Kind::u16, "-1", "invalid value: integer `-1`, expected u16"},
    {Kind::u16, "80.0", "invalid type: floating point `80.0`, expected u16"},
    {Kind::u16, "-0", "invalid type: floating point `-0.0`, expected u16"},
    {Kind::u16, "1e20", "invalid type: floating point `1e+20`, expected u16"},
    {Kind::u16, "18446744073709551616",
     "invalid type: floating point `1.8446744073709552e+19`, expected u16"},
    {Kind::u16, "18446744073709551615",
     "invalid value: integer `18446744073709551615`, expected u16"},
    {Kind::u16, "-9223372036854775808",
     "invalid value: integer `-9223372036854775808`, expected u16"},
    {Kind::u16, R"("80")", R"(invalid type: string "80", expected u16)"},
    {Kind::u16, "[]", "invalid type: sequence, expected u16"},
    {Kind::u16, "{}", "invalid type: map, expected u16"},

    {Kind::u32, "null", "invalid type: null, expected u32"},
    {Kind::u32, "false", "invalid type: boolean `false`, expected u32"},
    {Kind::u32, "4294967295", "= 4294967295"},
    {Kind::u32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
    {Kind::u32, "-5", "invalid value: integer `-5`, expected u32"},
    {Kind::u32, "0.5", "invalid type: floating point `0.5`, expected u32"},
    {Kind::u32, R"("5")", R"(invalid type: string "5", expected u32)"},
    {Kind::u32, "[]", "invalid type: sequence, expected u32"},
    {Kind::u32, "{}", "invalid type: map, expected u32"},

    {Kind::list, "null", "invalid type: null, expected a sequence"},
    {Kind::list, "true", "invalid type: boolean `true`, expected a sequence"},
    {Kind::list, "5", "invalid type: integer `5`, expected a sequence"},
    {Kind::list, "-5", "invalid type: integer `-5`, expected a sequence"},
    {Kind::list, "2.5", "invalid type: floating point `2.5`, expected a sequence"},
    {Kind::list, R"("site")", R"(invalid type: string "site", expected a sequence)"},
    {Kind::list, "[]", "= []"},
    {Kind::list, R"(["b","a","b",""])", R"(= ["b","a","b",""])"},
    {Kind::list, R"(["site",5])", "invalid type: integer `5`, expected a string"},
    {Kind::list, R"(["a",null,7])", "invalid type: null, expected a string"},
    {Kind::list, R"([["a"]])", "invalid type: sequence, expected a string"},
    {Kind::list, "{}", "invalid type: map, expected a sequence"},

    {Kind::log_kind, "null", "invalid type: null, expected string or map"},
    {Kind::log_kind, "true", "invalid type: boolean `true`, expected string or map"},
    {Kind::log_kind, "5", "invalid type: integer `5`, expected string or map"},
    {Kind::log_kind, "-5", "invalid type: integer `-5`, expected string or map"},
    {Kind::log_kind, "1e2", "invalid type: floating point `100.0`, expected string or map"},
    {Kind::log_kind, "[]", "invalid type: sequence, expected string or map"},
    {Kind::log_kind, R"("access")", R"(= "access")"},
    {Kind::log_kind, R"({"access":null})", R"(= "access")"},
    {Kind::log_kind, R"("general")", R"(= "general")"},
    {Kind::log_kind, R"("Error")",
     "unknown variant `Error`, expected one of `error`, `access`, `general`"},
    {Kind::log_kind, R"("")", "unknown variant ``, expected one of `error`, `access`, `general`"},
    {Kind::log_kind, "{}", "invalid value: map, expected map with a single key"},
    {Kind::log_kind, R"({"error":null,"access":null})",
     "invalid value: map, expected map with a single key"},
    {Kind::log_kind, R"({"error":1})", "invalid type: integer `1`, expected unit"},
    {Kind::log_kind, R"({"error":{}})", "invalid type: map, expected unit"},
    {Kind::log_kind, R"({"error":"x"})", R"(invalid type: string "x", expected unit)"},
    {Kind::log_kind, R"({"nope":1})",
     "unknown variant `nope`, expected one of `error`, `access`, `general`"},
    // The received name is quoted as it is, without escapes.
    {Kind::log_kind, R"("a\"b\n")",
     "unknown variant `a\"b\n`, expected one of `error`, `access`, `general`"},

    {Kind::scope, "null", "invalid type: null, expected string or map"},
    {Kind::scope, "false", "invalid type: boolean `false`, expected string or map"},
    {Kind::scope, "0", "invalid type: integer `0`, expected string or map"},
    {Kind::scope, R"(["all"])", "invalid type: sequence, expected string or map"},
    {Kind::scope, R"("all")", R"(= "all")"},
    {Kind::scope, R"({"host":null})", R"(= "host")"},
    {Kind::scope, R"("All")", "unknown variant `All`, expected `all` or `host`"},
    {Kind::scope, R"({"all":[]})", "invalid type: sequence, expected unit"},
    {Kind::scope, R"({"a":1,"b":2})", "invalid value: map, expected map with a single key"},
};

TEST(ValueReaders, GiveTheResultOrTheReasonForEveryJsonType) {
  // A list stops at its first bad element: ["a",null,7] is refused for the null and the 7 is not
  // mentioned.
  for (const Case& c : every_type) {
    EXPECT_EQ(outcome(c.kind, parse(c.input)), c.expected) << c.input;
  }
}

TEST(ValueReaders, QuoteStringsInTheirDebugFormAndWhole) {
  // The JSON text decodes to a tab, an a, a quote and an a; the reason escapes the tab and the
  // quote again.
  EXPECT_EQ(outcome(Kind::u16, parse(R"("\ta\"a")")),
            "invalid type: string \"\\ta\\\"a\", expected u16");
  // U+001B has no short escape and appears as its hexadecimal code in braces, while NUL and the
  // backslash have short forms.
  EXPECT_EQ(outcome(Kind::boolean, parse(R"("\u001b\u0000\\")")),
            R"(invalid type: string "\u{1b}\0\\", expected a boolean)");

  const std::string long_text(200000, 'x');
  EXPECT_EQ(outcome(Kind::u32, json::Value(long_text)),
            "invalid type: string \"" + long_text + "\", expected u32");
}

TEST(ValueReaders, FloatTextsInReasons) {
  // Each pair is the input and its quoted form. In these rows plain digits run from 0.00001 up to
  // 1e15, with .0 added to a whole number; 1e16 and 0.000001 already switch to an exponent, which
  // gets a plus sign when positive.
  constexpr std::pair<std::string_view, std::string_view> floats[] = {
      {"1.5", "1.5"},    {"123.456", "123.456"}, {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"}, {"0.00001", "0.00001"}, {"0.000001", "1e-6"},
      {"-2.5", "-2.5"},  {"2.5e-7", "2.5e-7"},   {"1.5e300", "1.5e+300"},
  };
  for (const auto& [input, text] : floats) {
    EXPECT_EQ(outcome(Kind::u16, parse(input)),
              "invalid type: floating point `" + std::string(text) + "`, expected u16")
        << input;
  }
}

TEST(ValueReaders, StringsAndListsAreTakenOverNotCopied) {
  // Long enough to be stored on the heap. A short string may sit inside the string object itself,
  // and its address would then change even when it is moved.
  const std::string long_text(1000, 'y');
  json::Value value(long_text);
  const char* storage = value.as_string().data();
  Read<std::string> text = read_string(std::move(value));
  ASSERT_TRUE(text);
  // Equal addresses show that the buffer itself changed owner. The old pointer is only compared,
  // not read through.
  EXPECT_EQ(text->data(), storage);

  json::Value list(json::Array{json::Value(long_text)});
  // The address of the element's text, not of the array: the list may be a new container, but each
  // text has to move over.
  const char* element = list.as_array()[0].as_string().data();
  Read<StringList> texts = read_string_list(std::move(list));
  ASSERT_TRUE(texts);
  EXPECT_EQ((*texts)[0].data(), element);
}

TEST(ValueReaders, MissingFieldAndInvalidParameters) {
  EXPECT_EQ(missing_field_reason("port"), "missing field `port`");
  const mcp::ErrorAnswer error = invalid_parameters("missing field `port`");
  EXPECT_EQ(error.code, -32602);
  EXPECT_EQ(error.message, "failed to deserialize parameters: missing field `port`");
}

}  // namespace
}  // namespace korvane::schema
