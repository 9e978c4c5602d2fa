#include "tools/relay.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "bridge/protocol.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace korvane::tools {
namespace {

using server::CallToolResult;

// The tool result of a reply whose result is `result` (JSON text), as a plain request has it
// (written from the reply line's text) and as a streamed one has it (from a value read first).
std::pair<CallToolResult, CallToolResult> both_ways(const std::string& result) {
  auto response = bridge::decode_response(R"({"jsonrpc":"2.0","id":2,"result":)" + result + "}\n");
  auto value = json::read_value(result);
  if (!response || !value)
    ADD_FAILURE() << "not a reply: " << result.substr(0, 200);
  CallToolResult from_text =
      response ? tool_result(std::move(*response).into_result().value()) : CallToolResult();
  CallToolResult from_value =
      value ? tool_result(bridge::BridgeResult(std::move(*value))) : CallToolResult();
  return {std::move(from_text), std::move(from_value)};
}

TEST(ToolResultTest, AResultIsItsValueAsIndentedJson) {
  struct Case {
    const char* result;  // as the reply carried it
    const char* text;
  };
  const Case cases[] = {
      {"null", "null"},
      {R"("ok")", R"("ok")"},
      {"true", "true"},
      {"1e2", "100.0"},
      {"2.50", "2.5"},
      {"-7", "-7"},
      {"-0", "-0.0"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"{}", "{}"},
      {R"({"b":1,"a":[]})", "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {R"({"a":1,"a":2})", "{\n  \"a\": 2\n}"},
      {R"([{"x":"\u00e9\/\u0001"},2])", "[\n  {\n    \"x\": \"\xC3\xA9/\\u0001\"\n  },\n  2\n]"},
      {R"( { "s" : [ 1 , { } ] } )", "{\n  \"s\": [\n    1,\n    {}\n  ]\n}"},
  };
  for (const Case& c : cases) {
    const auto [from_text, from_value] = both_ways(c.result);
    EXPECT_EQ(from_text, (CallToolResult{c.text, false})) << c.result;
    EXPECT_EQ(from_value, (CallToolResult{c.text, false})) << c.result;
    EXPECT_EQ(from_text.text(), c.text);
  }
}

// Random JSON: objects with keys out of order, repeated and escaped, strings with escapes,
// numbers of every class, nesting.
class RandomJson {
 public:
  explicit RandomJson(unsigned seed) : random_(seed) {}

  std::string value(int depth) {
    switch (pick(depth > 6 ? 4 : 7)) {
      case 0:
        return pick_of({"null", "true", "false"});
      case 1:
        return pick_of({"0", "-0", "7", "-12", "1e2", "2.50", "-3.25e-7", "18446744073709551615",
                        "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
                        "123456789012345678901234567890", "0.1"});
      case 2:
      case 3:
        return string();
      case 4:
      case 5: {
        std::string out = "[";
        for (int i = 0, n = pick(4); i < n; ++i) {
          out += i > 0 ? " , " : "";
          out += value(depth + 1);
        }
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (int i = 0, n = pick(6); i < n; ++i) {
          out += i > 0 ? "," : "";
          out += string();
          out += pick(2) == 0 ? ":" : " : ";
          out += value(depth + 1);
        }
        return out + "}";
      }
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  std::string pick_of(std::initializer_list<const char*> options) {
    return *(options.begin() + pick(static_cast<int>(options.size())));
  }
  // Few distinct texts, so that keys repeat; some mean the same with and without escapes.
  std::string string() {
    return pick_of({R"("a")", R"("b")", R"("\u0061")", R"("ab")", R"("")", R"("B")", R"("\"q\"")",
                    R"("back\\slash")", R"("tab\t")", R"("\u00e9t\u00e9")", "\"\xc3\xa9t\xc3\xa9\"",
                    R"("\ud83d\ude00")", R"("\/")", R"("z\u001f")"});
  }

  std::mt19937 random_;
};

TEST(ToolResultTest, WrittenFromTheReplyTextItIsWhatTheValueGives) {
  RandomJson random(20261229);
  for (int i = 0; i < 3000; ++i) {
    const std::string result = random.value(0);
    const auto [from_text, from_value] = both_ways(result);
    ASSERT_EQ(from_text, from_value) << result;
  }
}

TEST(ToolResultTest, ALargeResultIsWrittenWholeWhileItsTextIsGivenBack) {
  // Past the size from which the reply's text is handed back as it is written; objects out of
  // order, whose earlier members are read after later ones, among the rest.
  RandomJson random(7);
  std::string result = "[";
  while (result.size() < (6u << 20)) {
    result += random.value(2) + R"(,{"z":")" + std::string(3000, 'x') + R"(","a":)" +
              random.value(3) + "},";
  }
  result += R"({"last":true}])";
  const auto [from_text, from_value] = both_ways(result);
  EXPECT_TRUE(from_text == from_value);
}

TEST(ToolResultTest, AFailureIsTheErrorsUserTextFlaggedAsAnError) {
  EXPECT_EQ(tool_result(std::unexpected(bridge::BridgeError::not_running())),
            (CallToolResult{"Korvane is not running. Please start Korvane first.", true}));
  EXPECT_EQ(tool_result(std::unexpected(
                bridge::BridgeError::rpc(-32601, "no such method", json::Value("details")))),
            (CallToolResult{
                R"(Korvane returned an error (code -32601): no such method ("details"))", true}));
}

TEST(ToolResultTest, TheWireFormHasTheMcpRecordOrder) {
  EXPECT_EQ((CallToolResult{"a \"b\"\n", true}).to_wire_json(),
            R"({"content":[{"type":"text","text":"a \"b\"\n"}],"isError":true})");
  EXPECT_EQ(CallToolResult().to_wire_json(),
            R"({"content":[{"type":"text","text":""}],"isError":false})");
}

}  // namespace
}  // namespace korvane::tools
