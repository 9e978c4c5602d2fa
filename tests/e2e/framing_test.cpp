// Lines that are not plain requests: framing, byte order marks, malformed and oversized input,
// the rule that drops foreign notifications, and input that ends mid-way.
#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace korvane::test {
namespace {

struct LineCase {
  const char* desc;
  std::string bytes;                    // sent as is, line ending included
  std::optional<std::string> expected;  // the one answer line, or nothing at all
};

class FramingTest : public ServerTest {
 protected:
  // Sends each case followed by a ping; the answer (if any) must come before the ping's, and
  // the connection must go on.
  void run(const std::vector<LineCase>& cases) {
    start();
    initialize();
    int ping = 1000;
    for (const auto& c : cases) {
      const std::string id = std::to_string(++ping);
      ASSERT_TRUE(server().write(c.bytes)) << c.desc;
      send(request(id, "ping"));
      if (c.expected) {
        EXPECT_EQ(next_line(), c.expected) << c.desc;
      }
      EXPECT_EQ(next_line(), result(id, "{}")) << "after " << c.desc;
    }
    EXPECT_EQ(finish(), 0u);
    EXPECT_EQ(rest_of_output(), "");
  }
};

const std::string kBom = "\xEF\xBB\xBF";
std::string line(std::string_view text) {
  return std::string(text) + "\n";
}
const std::string kParse(kParseError);

TEST_F(FramingTest, LineEndingsByteOrderMarksAndEmptyLines) {
  run({
      {"empty line", "\n", std::nullopt},
      {"only a carriage return", "\r\n", std::nullopt},
      {"crlf request", request("1", "ping") + "\r\n", result("1", "{}")},
      {"bom request", kBom + request("2", "ping") + "\n", result("2", "{}")},
      {"bom and crlf", kBom + request("3", "ping") + "\r\n", result("3", "{}")},
      {"two carriage returns", "\r\r\n", kParse},
      {"blanks only", "   \n", kParse},
  });
}

TEST_F(FramingTest, MalformedLinesGetTheParseErrorReply) {
  run({
      {"plain words", "this is not json\n", kParse},
      {"unterminated object", "{\n", kParse},
      {"array", "[]\n", kParse},
      {"number", "42\n", kParse},
      {"null", "null\n", kParse},
      {"string", "\"ping\"\n", kParse},
      {"trailing garbage", request("4", "ping") + " x\n", kParse},
      {"method not a string", line(R"({"jsonrpc":"2.0","id":5,"method":42})"), kParse},
      {"wrong version", line(R"({"jsonrpc":"1.0","id":6,"method":"ping"})"), kParse},
      {"invalid utf-8 byte", "\xFF\n", kParse},
      {"invalid utf-8 in a string", request("7", "ping", "{\"x\":\"\xC3\"}") + "\n", kParse},
      {"overlong utf-8", request("8", "ping", "{\"x\":\"\xC0\xAF\"}") + "\n", kParse},
      {"encoded surrogate", request("9", "ping", "{\"x\":\"\xED\xA0\x80\"}") + "\n", kParse},
  });
}

TEST_F(FramingTest, UndecodableObjectsWithAStringMethodFollowTheDropRule) {
  // None of these is a valid JSON-RPC message ("jsonrpc" is missing or wrong).
  run({
      {"foreign method without id", line(R"({"method":"foo/bar"})"), std::nullopt},
      {"foreign method with id", line(R"({"id":1,"method":"foo/bar"})"), kParse},
      {"foreign notification with id", line(R"({"id":2,"method":"notifications/foo"})"),
       std::nullopt},
      {"foreign notification without id", line(R"({"method":"notifications/foo"})"), std::nullopt},
      {"standard notification with id", line(R"({"id":3,"method":"notifications/cancelled"})"),
       kParse},
      {"standard notification without id",
       line(R"({"jsonrpc":"1.0","method":"notifications/initialized"})"), kParse},
      {"request method without id", line(R"({"method":"tools/list"})"), kParse},
      {"ping without id", line(R"({"method":"ping"})"), kParse},
  });
}

TEST_F(FramingTest, HugeAndDeeplyNestedLinesAreRefusedWithoutHarm) {
  const std::size_t huge = 32u << 20;
  run({
      {"32 MiB of words", std::string(huge, 'a') + "\n", kParse},
      {"32 MiB request",
       request("1", "ping", "{\"pad\":\"" + std::string(huge, 'p') + "\"}") + "\n",
       result("1", "{}")},
      {"a million open brackets", std::string(1'000'000, '[') + "\n", kParse},
      {"a million nested arrays", std::string(1'000'000, '[') + std::string(1'000'000, ']') + "\n",
       kParse},
      {"a million nested objects",
       [] {
         std::string s;
         for (int i = 0; i < 1'000'000; ++i)
           s += "{\"a\":";
         return s + "\n";
       }(),
       kParse},
  });
}

TEST_F(ServerTest, InputEndingInsideALineEndsTheConnectionCleanly) {
  struct Case {
    const char* desc;
    std::string bytes;        // the unterminated last line
    std::string if_answered;  // its answer, should the server take the rest as a line
  };
  const Case cases[] = {
      {"inside a request", request("1", "ping"), result("1", "{}") + "\n"},
      {"inside a character", request("2", "m\xE2\x82"), std::string(kParseError) + "\n"},
  };
  for (const auto& c : cases) {
    start();
    initialize();
    ASSERT_TRUE(server().write(c.bytes)) << c.desc;
    EXPECT_EQ(finish(), 0u) << c.desc;
    // Served or dropped, never half-answered.
    const std::string rest = rest_of_output();
    EXPECT_TRUE(rest.empty() || rest == c.if_answered) << c.desc << ": " << rest;
  }
}

}  // namespace
}  // namespace korvane::test
