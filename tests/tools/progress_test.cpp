/*
 * Checks two pure steps of progress reporting: progress_token picks the client's token out of a
 * request's metadata, and progress_params builds the notification that carries it back. Both tests
 * walk a table of JSON texts, parse each one and compare results as compact JSON, so a number's
 * kind and a string's quotes count. The rows keep no state between them.
 */
#include "tools/install.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace korvane::tools {
namespace {

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. Bad
// text therefore marks the test failed and yields a default Value, and the caller carries on.
json::Value parsed(std::string_view text) {
  auto value = json::read_value(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(ProgressTokenTest, OnlyAStringOrASigned64BitIntegerIsAToken) {
  struct Case {
    const char* meta;
    std::optional<std::string> token;  // as compact JSON; nothing: no token
  };
  // The integer rows stop at both ends of the signed range: 9223372036854775807 is kept, one more
  // is refused. The number's kind decides, not its value, so 7.0 and 7e0 give no token although
  // they equal 7. Zero and the empty string are real tokens and must not be mistaken for absence.
  const Case cases[] = {
      {R"({"progressToken":7})", "7"},
      {R"({"progressToken":"abc-1"})", R"("abc-1")"},
      {R"({"progressToken":""})", R"("")"},
      {R"({"progressToken":0})", "0"},
      {R"({"progressToken":-12})", "-12"},
      {R"({"progressToken":9223372036854775807})", "9223372036854775807"},
      {R"({"progressToken":-9223372036854775808})", "-9223372036854775808"},
      {R"({"progressToken":9223372036854775808})", std::nullopt},
      {R"({"progressToken":18446744073709551616})", std::nullopt},
      {R"({"progressToken":7.5})", std::nullopt},
      {R"({"progressToken":7.0})", std::nullopt},
      {R"({"progressToken":7e0})", std::nullopt},
      {R"({"progressToken":true})", std::nullopt},
      {R"({"progressToken":null})", std::nullopt},
      {R"({"progressToken":{}})", std::nullopt},
      {R"({"progressToken":[1]})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    // as_object needs an object, which every row's text is. The result is held by value, so it
    // outlives the temporary that was parsed.
    const std::optional<json::Value> token = progress_token(parsed(c.meta).as_object());
    EXPECT_EQ(token ? std::optional(json::to_compact(*token)) : std::nullopt, c.token) << c.meta;
  }
}

TEST(ProgressParamsTest, PercentAndMessageWhenTheyHaveTheirTypesOtherwiseTheCount) {
  struct Case {
    const char* params;  // of the bridge notification; empty: none
    std::uint32_t count;
    const char* sent;
  };
  // A numeric percent becomes progress with a total of 100.0 and is not clamped: -5 and 250 pass
  // through. Otherwise the count is progress and total is left out, so "50" as a string with count
  // 2 gives 2.0. The message is judged separately: an empty string is kept, the number 5 dropped.
  // Params that are no object count as having neither.
  const Case cases[] = {
      {R"({"percent":40})", 1, R"({"progress":40.0,"progressToken":7,"total":100.0})"},
      {R"({"percent":37.5,"message":"Downloading"})", 2,
       R"({"message":"Downloading","progress":37.5,"progressToken":7,"total":100.0})"},
      {R"({"percent":-5})", 1, R"({"progress":-5.0,"progressToken":7,"total":100.0})"},
      {R"({"percent":250})", 1, R"({"progress":250.0,"progressToken":7,"total":100.0})"},
      {R"({"percent":0.1})", 1, R"({"progress":0.1,"progressToken":7,"total":100.0})"},
      {R"({"percent":"50"})", 2, R"({"progress":2.0,"progressToken":7})"},
      {R"({"percent":null,"message":""})", 3, R"({"message":"","progress":3.0,"progressToken":7})"},
      {R"({"message":5})", 4, R"({"progress":4.0,"progressToken":7})"},
      {R"({"message":"ünïcode → ok"})", 5,
       R"({"message":"ünïcode → ok","progress":5.0,"progressToken":7})"},
      {"null", 1, R"({"progress":1.0,"progressToken":7})"},
      {"", 6, R"({"progress":6.0,"progressToken":7})"},
      {R"([{"percent":40}])", 7, R"({"progress":7.0,"progressToken":7})"},
      {R"("percent")", 8, R"({"progress":8.0,"progressToken":7})"},
  };
  for (const Case& c : cases) {
    const json::Value params = *c.params ? parsed(c.params) : json::Value();
    EXPECT_EQ(json::to_compact(progress_params(params, c.count, json::Value(7))), c.sent)
        << c.params;
  }
  EXPECT_EQ(json::to_compact(progress_params(json::Value(), 1, json::Value("t"))),
            R"({"progress":1.0,"progressToken":"t"})");
}

}  // namespace
}  // namespace korvane::tools
