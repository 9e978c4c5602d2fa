// Answers to the request kinds after the handshake. Answers may come in any order, so they
// are matched by id.
#include <gtest/gtest.h>

#include <algorithm>

#include "server_fixture.hpp"

namespace korvane::test {
namespace {

// The id is JSON text, quotes included for a string, because it is looked up among keys cut from
// the answer lines in that same form.
struct Exchange {
  std::string id;
  std::string line;      // the request
  std::string expected;  // the whole answer line
};

// Ids must be unique within one run, or two answers would fall on the same key. The server is
// still running when run() returns, so the test itself calls finish() and can read the log
// afterwards.
class RequestTest : public ServerTest {
 protected:
  // Sends every request at once after the handshake, then checks each answer by its id.
  void run(const std::vector<Exchange>& exchanges) {
    start();
    initialize();
    std::string burst;
    for (const auto& e : exchanges)
      burst += e.line + "\n";
    // One write for the whole burst puts many requests before the server at once, instead of one
    // waiting for the answer to another.
    ASSERT_TRUE(server().write(burst));
    const auto by_id = answers(exchanges.size());
    for (const auto& e : exchanges) {
      const auto found = by_id.find(e.id);
      if (found == by_id.end()) {
        // Not fatal, so one lost answer does not hide the results of the remaining exchanges.
        ADD_FAILURE() << "no answer to " << e.line;
        continue;
      }
      EXPECT_EQ(found->second, e.expected) << e.line;
    }
  }
};

// Request and answer are built from the same id, which keeps the two sides from drifting apart.
// Empty params leave the member out of the request altogether.
Exchange answered(std::string id, std::string_view method, std::string_view params,
                  std::string_view answer) {
  return {id, request(id, method, params), result(id, answer)};
}
// The message is pasted into the expected JSON unchanged, so the caller must pass it already
// escaped.
Exchange refused(std::string id, std::string_view method, std::string_view params, int code,
                 std::string_view message) {
  return {id, request(id, method, params), error(id, code, message)};
}

// Kinds without content still succeed with an empty list, while the refused ones get -32601 with
// the bare method name as the message. The ids 1 and "1" are in flight together and stay apart
// because the quotes are part of the key.
TEST_F(RequestTest, FixedAnswersOfTheRequestKinds) {
  run({
      answered("1", "ping", "", "{}"),
      answered("2", "ping", R"({"_meta":{"progressToken":1}})", "{}"),
      answered(R"("1")", "ping", "", "{}"),  // a string id is not the number
      answered("-1", "ping", "", "{}"),
      answered("3", "completion/complete",
               R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"b"}})",
               R"({"completion":{"values":[]}})"),
      answered("4", "prompts/list", "", R"({"prompts":[]})"),
      answered("5", "prompts/list", R"({"cursor":"next"})", R"({"prompts":[]})"),
      answered("6", "resources/list", "", R"({"resources":[]})"),
      answered("7", "resources/templates/list", "", R"({"resourceTemplates":[]})"),
      refused("8", "logging/setLevel", R"({"level":"debug"})", -32601, "logging/setLevel"),
      refused("9", "prompts/get", R"({"name":"p"})", -32601, "prompts/get"),
      refused("10", "resources/read", R"({"uri":"file:///x"})", -32601, "resources/read"),
      refused("11", "resources/subscribe", R"({"uri":"file:///x"})", -32601, "resources/subscribe"),
      refused("12", "resources/unsubscribe", R"({"uri":"file:///x"})", -32601,
              "resources/unsubscribe"),
      refused("13", "tasks/get", R"({"taskId":"t"})", -32601, "tasks/get"),
      refused("14", "tasks/list", "", -32601, "tasks/list"),
      refused("15", "tasks/result", R"({"taskId":"t"})", -32601, "tasks/result"),
      refused("16", "tasks/cancel", R"({"taskId":"t"})", -32601, "tasks/cancel"),
  });
  EXPECT_EQ(finish(), 0u);
}

TEST_F(RequestTest, UnknownMethodsAreRefusedWithTheirExactText) {
  run({
      refused("1", "foo/bar", "", -32601, "foo/bar"),
      refused(R"("s")", "Tools/List", "", -32601, "Tools/List"),
      refused("3", "PING", R"({})", -32601, "PING"),
      refused("4", "m\xC3\xA9thode/\xE2\x82\xAC", "", -32601, "m\xC3\xA9thode/\xE2\x82\xAC"),
      refused("5", R"(say \"hi\")", "", -32601, R"(say \"hi\")"),
  });
  EXPECT_EQ(finish(), 0u);
}

// Tool names are case-sensitive too. A "task" member changes the outcome for the same unknown
// name: -32603 instead of -32602, plus the log line checked below.
TEST_F(RequestTest, ToolCallsThatReachNoTool) {
  run({
      refused("1", "tools/call", R"({"name":"no_such_tool","arguments":{}})", -32602,
              "tool not found"),
      refused("2", "tools/call", R"({"name":"List_Services"})", -32602, "tool not found"),
      refused("3", "tools/call", R"({"name":"no_such_tool","task":{}})", -32603,
              "Task processing not implemented"),
  });
  EXPECT_EQ(finish(), 0u);
  // Read only after finish(), when standard error is complete.
  const auto lines = error_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return is_log_line(line, "INFO") &&
           line.ends_with(": Enqueueing task for tool call: no_such_tool");
  }));
}

TEST_F(ServerTest, PasswordsInToolArgumentsNeverReachTheLog) {
  // The filter is set to trace so that the most detailed log lines are searched as well.
  start({.log_filter = "trace"});
  initialize();
  // The two raw literals join into one line of JSON. The tool does not exist, so the secrets must
  // stay out of the log even when the call is refused.
  send(request("1", "tools/call",
               R"({"name":"no_such_tool","arguments":{"password":"hunter2-secret",)"
               R"("new_password":"n3w-secret","user":"visible-user"}})"));
  EXPECT_EQ(next_line(), error("1", -32602, "tool not found"));
  EXPECT_EQ(finish(), 0u);
  const auto lines = error_lines();
  // Without this check the two below would also pass if the arguments were never logged.
  EXPECT_TRUE(any_contains(lines, "visible-user"));  // the request itself is logged
  EXPECT_FALSE(any_contains(lines, "hunter2-secret"));
  EXPECT_FALSE(any_contains(lines, "n3w-secret"));
}

TEST_F(RequestTest, ToolListingIsOneCompleteAnswerWhateverTheCursor) {
  start();
  initialize();
  // Sent one at a time, since the two answers are told apart by their order.
  send(request("1", "tools/list"));
  const auto plain = next_line();
  send(request("2", "tools/list", R"({"cursor":"page-2"})"));
  const auto with_cursor = next_line();
  // Both optionals are dereferenced below, so a missing answer must stop the test here.
  ASSERT_TRUE(plain && with_cursor);
  const std::string prefix = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)";
  EXPECT_TRUE(plain->starts_with(prefix) && plain->ends_with("]}}")) << *plain;
  EXPECT_EQ(plain->find("nextCursor"), std::string::npos);
  // The answers differ in their id, so only the part after the prefix is compared. The same offset
  // fits both because the ids 1 and 2 are equally long; an id of 10 would shift the second cut by
  // one.
  EXPECT_EQ(with_cursor->substr(prefix.size()), plain->substr(prefix.size()));
  EXPECT_EQ(finish(), 0u);
}

TEST_F(ServerTest, NotificationsAndClientResponsesGetNoAnswer) {
  start();
  initialize();
  send(notification("notifications/initialized"));
  send(notification("notifications/cancelled", R"({"requestId":12345,"reason":"late"})"));
  send(notification("notifications/roots/list_changed"));
  send(notification("notifications/custom", R"({"x":1})"));
  send(notification("custom/thing"));
  send(R"({"jsonrpc":"2.0","id":77,"result":{}})");
  send(R"({"jsonrpc":"2.0","id":78,"error":{"code":-1,"message":"no"}})");
  // The ping acts as a marker: a reply to any of the messages before it would be read in place of
  // this answer, or be left over for the final check if it came later.
  send(request("9", "ping"));
  EXPECT_EQ(next_line(), result("9", "{}"));
  EXPECT_EQ(finish(), 0u);
  EXPECT_EQ(rest_of_output(), "");
}

}  // namespace
}  // namespace korvane::test
