// Params the decoder takes whatever they carry where MCP leaves them open, through the real
// binary: requests whose "_meta" carries a progress token of any JSON value are each answered
// with their own id exactly as the same request without a token (only a string or an integer
// within the signed 64-bit range brings progress notifications), and a cancellation may leave
// out the request id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_fixture.hpp"

namespace korvane::test {
namespace {

class MetaTest : public AppServerTest {};

// The answer line `line` (of the request with id `from`) as the request with id `to` gets it.
std::string with_id(std::string line, std::string_view from, std::string_view to) {
  const std::string prefix = R"({"jsonrpc":"2.0","id":)";
  const std::string old_head = prefix + std::string(from) + ",";
  EXPECT_TRUE(line.starts_with(old_head)) << line;
  return prefix + std::string(to) + "," + line.substr(old_head.size());
}

TEST_F(MetaTest, AnyProgressTokenIsAnsweredAndOnlyAUsableOneGetsProgress) {
  struct Case {
    const char* meta;   // the "_meta" JSON text
    const char* token;  // the token as echoed in progress notifications; nullptr: no progress
  };
  const std::vector<Case> cases = {
      {R"({"progressToken":7.5})", nullptr},
      {R"({"progressToken":7.0})", nullptr},
      {R"({"progressToken":true})", nullptr},
      {R"({"progressToken":false})", nullptr},
      {R"({"progressToken":null})", nullptr},
      {R"({"progressToken":{}})", nullptr},
      {R"({"progressToken":[]})", nullptr},
      {R"({"progressToken":18446744073709551616})", nullptr},
      {R"({"progressToken":[1,{"a":-0.5e-3}],"vendor.example/trace":{"x":[null]}})", nullptr},
      {"null", nullptr},
      {R"({"vendor.example/trace":"abc"})", nullptr},
      {R"({"progressToken":7})", "7"},
      {R"({"progressToken":"t"})", R"("t")"},
  };
  const FakeScript installing{
      FakeStep::authenticate(std::string(kAppToken)), FakeStep::read_any(),
      FakeStep::send(notification_line("package.progress", R"({"percent":40})")),
      FakeStep::send(notification_line("package.progress", R"({"message":"unpacking"})")),
      FakeStep::send(result_line(2, R"({"installed":true})"))};
  start_app({.scripts = std::vector<FakeScript>(cases.size() + 1, installing)});
  start();
  initialize();

  // The answers without a token, to compare against.
  const std::string install = R"("name":"install_package","arguments":{"name":"composer",)"
                              R"("major_version":"2"})";
  send(request("1", "tools/call", "{" + install + "}"));
  const std::string install_answer = next_line().value_or("");
  EXPECT_EQ(install_answer, result("1", R"({"content":[{"type":"text","text":"{\n  )"
                                        R"(\"installed\": true\n}"}],"isError":false})"));
  send(request("2", "ping"));
  const std::string ping_answer = next_line().value_or("");
  EXPECT_EQ(ping_answer, result("2", "{}"));
  send(request("3", "tools/list"));
  const std::string list_answer = next_line().value_or("");
  EXPECT_TRUE(list_answer.starts_with(R"({"jsonrpc":"2.0","id":3,"result":{"tools":[)"))
      << list_answer;

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string meta = R"("_meta":)" + std::string(c.meta);
    const std::string n = std::to_string(i + 1);

    const std::string install_id = "\"install-" + n + "\"";
    send(request(install_id, "tools/call", "{" + install + "," + meta + "}"));
    if (c.token != nullptr) {
      EXPECT_EQ(next_line(), notification("notifications/progress",
                                          R"({"progress":40.0,"progressToken":)" +
                                              std::string(c.token) + R"(,"total":100.0})"))
          << c.meta;
      EXPECT_EQ(next_line(),
                notification("notifications/progress",
                             R"({"message":"unpacking","progress":2.0,"progressToken":)" +
                                 std::string(c.token) + "}"))
          << c.meta;
    }
    EXPECT_EQ(next_line(), with_id(install_answer, "1", install_id)) << c.meta;

    const std::string ping_id = std::to_string(100 + i);
    send(request(ping_id, "ping", "{" + meta + "}"));
    EXPECT_EQ(next_line(), with_id(ping_answer, "2", ping_id)) << c.meta;

    const std::string list_id = "\"list-" + n + "\"";
    send(request(list_id, "tools/list", "{" + meta + "}"));
    EXPECT_EQ(next_line(), with_id(list_answer, "3", list_id)) << c.meta;
  }
  EXPECT_EQ(finish(), 0u);
  EXPECT_EQ(rest_of_output(), "");
  ASSERT_TRUE(app_->wait_until_closed(cases.size() + 1, kLineTimeout));
  EXPECT_TRUE(app_->problems().empty()) << app_->problems().front();
}

TEST_F(MetaTest, ACancellationWithoutARequestIdChangesNothing) {
  start();
  initialize();
  send(notification("notifications/cancelled", R"({"reason":"no id"})"));
  send(notification("notifications/cancelled", R"({"requestId":null})"));
  send(request("1", "ping"));
  EXPECT_EQ(next_line(), result("1", "{}"));
  EXPECT_EQ(finish(), 0u);
  EXPECT_EQ(rest_of_output(), "");
}

}  // namespace
}  // namespace korvane::test
