/*
 * Checks how tool_result turns a bridge reply into what the client receives: a value becomes
 * indented JSON text with the error flag off, a failure becomes readable text with the flag on.
 */
#include "tools/relay.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace korvane::tools {
namespace {

TEST(ToolResultTest, AResultIsItsValueAsIndentedJson) {
  struct Case {
    const char* result;  // as the reply carried it
    const char* text;
  };
  // Values are rewritten, not echoed: 1e2 becomes 100.0, keys are sorted, and the escaped é comes
  // out as its two UTF-8 bytes while the control character stays escaped.
  const Case cases[] = {
      {"null", "null"},
      {R"("ok")", R"("ok")"},
      {"true", "true"},
      {"1e2", "100.0"},
      {"2.50", "2.5"},
      {"-7", "-7"},
      {"{}", "{}"},
      {R"({"b":1,"a":[]})", "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {R"([{"x":"\u00e9\/\u0001"},2])", "[\n  {\n    \"x\": \"\xC3\xA9/\\u0001\"\n  },\n  2\n]"},
  };
  for (const Case& c : cases) {
    auto value = json::read_value(c.result);
    ASSERT_TRUE(value) << c.result;
    EXPECT_EQ(tool_result(bridge::BridgeResult(std::move(*value))),
              (server::CallToolResult{c.text, false}))
        << c.result;
  }
}

TEST(ToolResultTest, AFailureIsTheErrorsUserTextFlaggedAsAnError) {
  EXPECT_EQ(tool_result(std::unexpected(bridge::BridgeError::not_running())),
            (server::CallToolResult{"Korvane is not running. Please start Korvane first.", true}));
  // The error's extra data is appended in parentheses as JSON, hence the quotes around details.
  EXPECT_EQ(tool_result(std::unexpected(
                bridge::BridgeError::rpc(-32601, "no such method", json::Value("details")))),
            (server::CallToolResult{
                R"(Korvane returned an error (code -32601): no such method ("details"))", true}));
}

}  // namespace
}  // namespace korvane::tools
