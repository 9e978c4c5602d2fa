// Tool calls through the real binary to the fake Korvane application run beside it: the exact
// bridge request of every tool, results and error replies, an application that is not running
// or refuses the token, streamed installation with progress, concurrency, and the connection's
// behaviour while a tool call is running.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "server_fixture.hpp"
#include "support/fake_korvane.hpp"

namespace korvane::test {
namespace {

constexpr std::string_view kToken = kAppToken;
// The token is spelled out again here, so it has to change together with kToken. Authentication
// takes id 1 on a connection, which leaves id 2 for the tool's request and its reply.
const std::string kAuthLine =
    R"({"id":1,"jsonrpc":"2.0","method":"bridge.auth","params":{"token":"e2e-token-4f9a"}})"
    "\n";

// The tools/call request line; `arguments` is JSON text, empty for none.
std::string tool_call(std::string_view id, std::string_view name, std::string_view arguments,
                      std::string_view meta = {}) {
  // The object stays open until the closing brace is added in the return statement, so the
  // optional members can follow the name. Empty arguments leave the member out, which differs from
  // passing {}: list_hosts with none gives {"name":"list_hosts"}.
  std::string params = R"({"name":")" + std::string(name) + "\"";
  if (!arguments.empty())
    params += R"(,"arguments":)" + std::string(arguments);
  if (!meta.empty())
    params += R"(,"_meta":)" + std::string(meta);
  return request(id, "tools/call", params + "}");
}

// The answer carrying a tool result; `text` is the JSON string's content, escapes included.
std::string tool_answer(std::string_view id, std::string_view text, bool is_error) {
  // The text is pasted in as it is, so the caller has to escape it: \"ok\" stands for a result
  // text of "ok" with its quotes, while a bare quote would end the JSON string early.
  return result(id, R"({"content":[{"type":"text","text":")" + std::string(text) +
                        R"("}],"isError":)" + (is_error ? "true" : "false") + "}");
}

constexpr std::string_view kNotRunning = "Korvane is not running. Please start Korvane first.";

// A connection that authenticates, reads the request and answers RESULT after `delay`.
FakeScript replying_after(std::chrono::milliseconds delay, std::string_view result_json) {
  // The wait comes after read_any(), so the delay starts once the request has arrived and the call
  // is certainly in flight. The reply carries id 2 to match that request.
  return {FakeStep::authenticate(std::string(kToken)), FakeStep::read_any(), FakeStep::wait(delay),
          FakeStep::send(result_line(2, result_json))};
}

// Whether one of `lines` is a log line of `level` that ends with `ending`.
bool logged(const std::vector<std::string>& lines, std::string_view level,
            std::string_view ending) {
  // Level and ending have to be found on the same line. Only the end is compared because a log
  // line begins with a time stamp that differs from run to run.
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return is_log_line(line, level) && line.ends_with(ending);
  });
}

class ToolCallTest : public AppServerTest {};

// One call as both ends see it: tool and arguments go to the server, method and params have to
// come out at the application. request_line() reads only the last two, so a test may leave the
// first two empty.
struct Relay {
  const char* tool;
  const char* arguments;  // JSON text; empty: the call has none
  const char* method;
  // Keys arrive sorted and in camel case, null and unknown members are dropped, and defaults are
  // filled in. For example, delete_website with {"name":"a"} arrives as
  // {"keepFiles":true,"name":"a"}, and {"ignored":true} for list_websites arrives as {}.
  const char* params;  // what the application must receive, byte for byte
};

// Every tool at least once, with the cases where reading and writing the parameters differ.
const std::vector<Relay> kRelays = {
    {"list_services", "{}", "service.list", "{}"},
    {"list_services", R"({"category":"database"})", "service.list", R"({"category":"database"})"},
    {"get_service_status", R"({"name":"nginx"})", "service.status", R"({"name":"nginx"})"},
    {"start_service", R"({"version":"8.0","name":"mysql"})", "service.start",
     R"({"name":"mysql","version":"8.0"})"},
    {"stop_service", R"({"name":"mysql"})", "service.stop", R"({"name":"mysql"})"},
    {"restart_service", R"({"name":"nginx","version":null})", "service.restart",
     R"({"name":"nginx"})"},
    {"read_service_logs", R"({"service":"nginx"})", "logs.read", R"({"service":"nginx"})"},
    {"read_service_logs", R"({"service":"php","kind":"access","lines":250})", "logs.read",
     R"({"kind":"access","lines":250,"service":"php"})"},
    {"check_port", R"({"port":8080})", "port.check", R"({"port":8080})"},
    {"list_websites", R"({"ignored":true})", "website.list", "{}"},
    {"get_environment_info", "", "env.info", "{}"},
    {"create_website",
     R"({"ssl":true,"server":"nginx","root_path":"C:\\sites\\a","name":"a","domains":["a.test","a.test",""]})",
     "website.create",
     R"({"domains":["a.test","a.test",""],"name":"a","rootPath":"C:\\sites\\a","server":"nginx","ssl":true})"},
    {"create_website",
     R"({"name":"b","domains":[],"root_path":"/srv/b","server":"caddy","php_version":"8.3","ssl":false,"rewrite":"laravel"})",
     "website.create",
     R"({"domains":[],"name":"b","phpVersion":"8.3","rewrite":"laravel","rootPath":"/srv/b","server":"caddy","ssl":false})"},
    {"delete_website", R"({"name":"a"})", "website.delete", R"({"keepFiles":true,"name":"a"})"},
    {"create_database", R"({"engine":"mysql","name":"shop","user":"app","password":"pw-1"})",
     "database.create", R"({"engine":"mysql","name":"shop","password":"pw-1","user":"app"})"},
    {"switch_package_version", R"({"package":"php","major_version":"8.3"})", "version.switch",
     R"({"majorVersion":"8.3","package":"php"})"},
    {"install_package", R"({"name":"composer","major_version":"2"})", "package.install",
     R"({"majorVersion":"2","name":"composer"})"},
    {"list_installed_packages", "{}", "package.listInstalled", "{}"},
    {"list_available_packages", R"({"category":"web"})", "package.listAvailable",
     R"({"category":"web"})"},
    {"get_website", R"({"name":"caf\u00e9 \"x\""})", "website.get",
     "{\"name\":\"caf\xC3\xA9 \\\"x\\\"\"}"},
    {"list_databases", R"({"engine":"postgresql"})", "database.list", R"({"engine":"postgresql"})"},
    {"list_certificates", "", "cert.list", "{}"},
    {"list_hosts", "", "hosts.list", "{}"},
    {"list_dnsmasq_domains", "", "dnsmasq.list", "{}"},
    {"run_diagnostics", R"({"scope":"ports"})", "diag.run", R"({"scope":"ports"})"},
    {"list_ollama_models", "", "ollama.listModels", "{}"},
    {"list_backups", "{}", "backup.list", "{}"},
    {"get_backup_schedule", "", "backup.getSchedule", "{}"},
    {"read_service_config", R"({"service":"mysql","version":"8.0"})", "config.read",
     R"({"service":"mysql","version":"8.0"})"},
    {"get_subscription", "", "user.getSubscription", "{}"},
    {"enable_package", R"({"name":"php"})", "package.enable", R"({"name":"php"})"},
    {"disable_package", R"({"name":"php"})", "package.disable", R"({"name":"php"})"},
    {"set_website_enabled", R"({"name":"a","enabled":false})", "website.setEnabled",
     R"({"enabled":false,"name":"a"})"},
    {"uninstall_package", R"({"name":"redis"})", "package.uninstall",
     R"({"keepData":true,"name":"redis"})"},
    {"uninstall_package", R"({"name":"redis","keep_data":false,"confirmation_token":"ct-1"})",
     "package.uninstall", R"({"confirmationToken":"ct-1","keepData":false,"name":"redis"})"},
    {"update_website", R"({"name":"a"})", "website.update", R"({"name":"a"})"},
    {"update_website",
     R"({"name":"a","domains":["b.test"],"root_path":"/srv/a2","server":"apache","php_version":"8.2","ssl":false,"rewrite":"wordpress","confirmation_token":"ct-2"})",
     "website.update",
     R"({"confirmationToken":"ct-2","domains":["b.test"],"name":"a","phpVersion":"8.2","rewrite":"wordpress","rootPath":"/srv/a2","server":"apache","ssl":false})"},
    {"set_database_password", R"({"engine":"mariadb","new_password":"n3w"})",
     "database.setPassword", R"({"engine":"mariadb","newPassword":"n3w"})"},
    {"set_database_password",
     R"({"engine":"mysql","user":"root","new_password":"n3w","confirmation_token":"ct-3"})",
     "database.setPassword",
     R"({"confirmationToken":"ct-3","engine":"mysql","newPassword":"n3w","user":"root"})"},
    {"reset_database_password", R"({"engine":"mysql"})", "database.resetPassword",
     R"({"engine":"mysql"})"},
    {"issue_certificate", R"({"common_name":"a.test","domains":["a.test","*.a.test"]})",
     "cert.issue",
     R"({"algorithm":"ECC","commonName":"a.test","domains":["a.test","*.a.test"],"keyLength":"ECC384","method":"SelfSigned"})"},
    {"delete_certificate", "{}", "cert.delete", "{}"},
    {"delete_certificate", R"({"serial":"0A1B","host_id":"h1","confirmation_token":"ct-4"})",
     "cert.delete", R"({"confirmationToken":"ct-4","hostId":"h1","serial":"0A1B"})"},
    {"reissue_certificates", R"({"scope":"all"})", "cert.reissue",
     R"({"force":false,"scope":"all"})"},
    {"reissue_certificates", R"({"scope":"host","host_id":"h1","force":true})", "cert.reissue",
     R"({"force":true,"hostId":"h1","scope":"host"})"},
    {"upsert_host", R"({"ip":"127.0.0.1","domain":"a.test"})", "hosts.upsert",
     R"({"domain":"a.test","enabled":true,"ip":"127.0.0.1"})"},
    {"upsert_host",
     R"({"ip":"::1","domain":"a.test","enabled":false,"comment":"dev","confirmation_token":"ct-5"})",
     "hosts.upsert",
     R"({"comment":"dev","confirmationToken":"ct-5","domain":"a.test","enabled":false,"ip":"::1"})"},
    {"delete_host", R"({"domain":"a.test","ip":"127.0.0.1"})", "hosts.delete",
     R"({"domain":"a.test","ip":"127.0.0.1"})"},
};

// The id is fixed at 2 because every connection carries one authentication and then one tool
// request. The line feed belongs to the result, since received lines are compared with theirs.
std::string request_line(const Relay& relay) {
  return R"({"id":2,"jsonrpc":"2.0","method":")" + std::string(relay.method) + R"(","params":)" +
         relay.params + "}\n";
}

TEST_F(ToolCallTest, EveryToolSendsItsMethodAndParametersAndAnswersTheResult) {
  std::set<std::string> tools;
  for (const Relay& relay : kRelays)
    tools.insert(relay.tool);
  // The set folds repeated rows, so both list_services rows count once. A new tool needs a row in
  // kRelays and a higher number here.
  ASSERT_EQ(tools.size(), 39u);  // the table covers the whole catalogue

  start_app({.result = R"({"done":true,"items":[]})"});
  start();
  initialize();
  for (std::size_t i = 0; i < kRelays.size(); ++i) {
    // The client's ids count up from 1, while the id on the bridge is 2 in every connection; the
    // two numberings are independent.
    const std::string id = std::to_string(i + 1);
    send(tool_call(id, kRelays[i].tool, kRelays[i].arguments));
    // The compact result comes back indented by two spaces, with the empty list kept as [].
    // Waiting for each answer before the next call also ties connection i to row i, which the
    // comparison of received[i] below relies on.
    EXPECT_EQ(next_line(), tool_answer(id, R"({\n  \"done\": true,\n  \"items\": []\n})", false))
        << kRelays[i].tool << " " << kRelays[i].arguments;
  }
  EXPECT_EQ(finish(), 0u);
  // The application is a process of its own and may lag behind the server's exit, so its record is
  // read only after all connections are closed.
  ASSERT_TRUE(app_->wait_until_closed(kRelays.size(), kLineTimeout));
  const auto& received = app_->received();
  ASSERT_EQ(received.size(), kRelays.size());
  for (std::size_t i = 0; i < kRelays.size(); ++i) {
    EXPECT_EQ(received[i], (std::vector<std::string>{kAuthLine, request_line(kRelays[i])}))
        << kRelays[i].tool << " " << kRelays[i].arguments;
  }
  // The message after the check is evaluated only when the check fails, so front() is called only
  // when there is a problem to show.
  EXPECT_TRUE(app_->problems().empty()) << app_->problems().front();
}

TEST_F(ToolCallTest, ResultsAndErrorRepliesOfPlainAndStreamedCalls) {
  // A streamed call gets a progress notification before its reply.
  const auto replying = [](std::string reply, bool streamed) {
    FakeScript script{FakeStep::authenticate(std::string(kToken)), FakeStep::read_any()};
    if (streamed)
      script.push_back(FakeStep::send(notification_line("package.progress", R"({"percent":5})")));
    // The reply is sent as raw text, which lets a row supply a bare line feed or an object without
    // a result.
    script.push_back(FakeStep::send(std::move(reply)));
    return script;
  };
  struct Case {
    const char* tool;
    const char* arguments;
    std::string reply;
    std::string text;
    bool is_error;
  };
  // The rows keep pointers into this string through c_str(), so it has to outlive cases and stay
  // unchanged.
  const std::string install = R"({"name":"composer","major_version":"2"})";
  // A string result keeps its quotes, a reply with neither result nor error reads as null, and
  // numbers are rewritten, 1e2 as 100.0 and 2.50 as 2.5. Error data is appended with sorted keys,
  // and an empty message still leaves the colon and space. Code -32001 gives the authentication
  // text even though the connection had authenticated.
  const std::vector<Case> cases = {
      {"list_hosts", "", result_line(2, R"("ok")"), R"(\"ok\")", false},
      {"list_hosts", "",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found","data":{"b":2,"a":"x"}}})"
       "\n",
       R"(Korvane returned an error (code -32601): Method not found ({\"a\":\"x\",\"b\":2}))",
       true},
      {"get_subscription", "", "{\"jsonrpc\":\"2.0\",\"id\":2}\n", "null", false},
      {"check_port", R"({"port":1})", "\n",
       "Unexpected response from Korvane: failed to parse JSON-RPC response: EOF while parsing a "
       "value at line 1 column 0",
       true},
      {"install_package", install.c_str(), result_line(2, R"({"b":[1e2,2.50],"a":{}})"),
       R"({\n  \"a\": {},\n  \"b\": [\n    100.0,\n    2.5\n  ]\n})", false},
      {"install_package", install.c_str(), error_line(2, 5, ""),
       "Korvane returned an error (code 5): ", true},
      {"install_package", install.c_str(), error_line(2, -32001, "token expired"),
       "Authentication with Korvane failed (token rotated?). Please restart Korvane.", true},
  };
  FakeOptions options;
  // Scripts are added in the order of the rows, because the calls below use them up one by one.
  // The tool name is wrapped in a string_view so that its characters are compared, not its
  // address.
  for (const Case& c : cases)
    options.scripts.push_back(replying(c.reply, std::string_view(c.tool) == "install_package"));
  start_app(options);
  start();
  initialize();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    send(tool_call(id, cases[i].tool, cases[i].arguments));
    EXPECT_EQ(next_line(), tool_answer(id, cases[i].text, cases[i].is_error)) << cases[i].reply;
  }
  EXPECT_EQ(finish(), 0u);
}

TEST_F(ToolCallTest, WithoutTheApplicationEveryToolAnswersNotRunning) {
  // With a token in place the calls get past reading it, so the missing application is what they
  // report.
  tree_.write_token(std::string(kToken));
  start();
  initialize();
  for (std::size_t i = 0; i < kRelays.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    send(tool_call(id, kRelays[i].tool, kRelays[i].arguments));
    // The failure is a tool result with isError set to true, not a JSON-RPC error, and the server
    // goes on to serve the next call.
    EXPECT_EQ(next_line(), tool_answer(id, kNotRunning, true)) << kRelays[i].tool;
  }
  EXPECT_EQ(finish(), 0u);
}

TEST_F(ToolCallTest, ARefusedTokenIsAnAuthenticationFailureAndNothingElseIsSent) {
  start_app({.token = "the-rotated-token"});
  // The order matters: starting the application writes its own token to the file, and this write
  // replaces it. The other way round, the server would read the token the application expects and
  // be let in.
  tree_.write_token("e2e-token-4f9a");  // the application has moved on since
  start();
  initialize();
  const std::string auth_failed =
      "Authentication with Korvane failed (token rotated?). Please restart Korvane.";
  send(tool_call("1", "list_services", "{}"));
  EXPECT_EQ(next_line(), tool_answer("1", auth_failed, true));
  send(tool_call("2", "install_package", R"({"name":"composer","major_version":"2"})"));
  EXPECT_EQ(next_line(), tool_answer("2", auth_failed, true));
  EXPECT_EQ(finish(), 0u);
  ASSERT_TRUE(app_->wait_until_closed(2, kLineTimeout));
  // Two connections with one line each show that no tool request follows a refusal, and that
  // neither the plain nor the streamed call tries again on a new connection.
  EXPECT_EQ(app_->received(), (std::vector<std::vector<std::string>>{{kAuthLine}, {kAuthLine}}));
  const auto lines = error_lines();
  EXPECT_TRUE(any_contains(
      lines, R"(korvane_mcp::bridge: bridge returned an error method="bridge.auth" code=-32001)"));
}

TEST_F(ToolCallTest, InstallForwardsProgressOnlyToACallerWithAProgressToken) {
  const FakeScript installing{FakeStep::authenticate(std::string(kToken)),
                              FakeStep::read_any(),
                              FakeStep::send(notification_line(
                                  "package.progress", R"({"percent":25,"message":"Downloading"})")),
                              FakeStep::send(notification_line("package.log", R"({"percent":30})")),
                              FakeStep::send(notification_line("package.progress", "{}")),
                              FakeStep::send(result_line(2, R"({"installed":true})"))};
  start_app({.scripts = {installing, installing, installing}});
  start();
  initialize();
  const std::string arguments = R"({"name":"composer","major_version":"2"})";
  const std::string answer_text = R"({\n  \"installed\": true\n})";

  // Of the three notifications two reach the caller. Percent 25 becomes progress 25.0 of total
  // 100.0 with its message, package.log is passed over, and the package.progress without a percent
  // becomes progress 2.0 with no total, matching its place as the second of its kind.
  send(tool_call("1", "install_package", arguments, R"({"progressToken":"p-1"})"));
  EXPECT_EQ(next_line(),
            notification("notifications/progress", R"({"message":"Downloading","progress":25.0,)"
                                                   R"("progressToken":"p-1","total":100.0})"));
  EXPECT_EQ(next_line(),
            notification("notifications/progress", R"({"progress":2.0,"progressToken":"p-1"})"));
  EXPECT_EQ(next_line(), tool_answer("1", answer_text, false));

  // A numeric token comes back as the number 42, not as a string. The progress without a percent
  // is 2.0 again, so nothing is carried over from the first call.
  send(tool_call("2", "install_package", arguments, R"({"progressToken":42})"));
  EXPECT_EQ(next_line(),
            notification("notifications/progress", R"({"message":"Downloading","progress":25.0,)"
                                                   R"("progressToken":42,"total":100.0})"));
  EXPECT_EQ(next_line(),
            notification("notifications/progress", R"({"progress":2.0,"progressToken":42})"));
  EXPECT_EQ(next_line(), tool_answer("2", answer_text, false));

  // Without a progress token the answer is the very next line, although the script sends the same
  // notifications. The empty rest of the output below rules out a late one.
  send(tool_call("3", "install_package", arguments));
  EXPECT_EQ(next_line(), tool_answer("3", answer_text, false));
  EXPECT_EQ(finish(), 0u);
  EXPECT_EQ(rest_of_output(), "");
}

TEST_F(ToolCallTest, ConcurrentCallsAreAnsweredAsTheyFinish) {
  // Scripts go to connections in the order these are opened, so the first call gets the slow reply
  // and the second the quick one.
  start_app({.scripts = {replying_after(1500ms, R"("slow")"), replying_after(0ms, R"("quick")")}});
  start();
  initialize();
  // Both calls go out in one write, so the second is already waiting while the first is held for
  // 1500 ms. A server that handled calls one after another would answer 1 before 2.
  ASSERT_TRUE(server().write(tool_call("1", "list_hosts", "") + "\n" +
                             tool_call("2", "list_websites", "") + "\n"));
  EXPECT_EQ(next_line(), tool_answer("2", R"(\"quick\")", false));
  EXPECT_EQ(next_line(), tool_answer("1", R"(\"slow\")", false));
  EXPECT_EQ(finish(), 0u);
  // The calls reached the application in the order they were sent, each on its own connection.
  ASSERT_TRUE(app_->wait_until_closed(2, kLineTimeout));
  ASSERT_EQ(app_->received().size(), 2u);
  // back() is the request that follows the authentication line; the size check above has to stay
  // fatal, because both elements are indexed here.
  EXPECT_EQ(app_->received()[0].back(), request_line({"", "", "hosts.list", "{}"}));
  EXPECT_EQ(app_->received()[1].back(), request_line({"", "", "website.list", "{}"}));
}

TEST_F(ToolCallTest, BridgeStepsAreLoggedAtDebugWithoutTheToken) {
  const FakeScript installing{
      FakeStep::authenticate(std::string(kToken)), FakeStep::read_any(),
      FakeStep::send(notification_line("package.progress", R"({"percent":50})")),
      FakeStep::send(result_line(2, "true"))};
  start_app({.scripts = {standard_script(std::string(kToken), "{}"), installing}});
  // Only the bridge's own lines are let through, so even the startup line is absent and the events
  // can be compared as one complete list.
  start({.log_filter = "korvane_mcp::bridge=debug"});
  initialize();
  send(tool_call("1", "get_service_status", R"({"name":"nginx"})"));
  // The content does not matter here; reading the answer keeps the second call from starting early
  // and mixing its events with those of the first.
  EXPECT_TRUE(next_line());
  send(tool_call("2", "install_package", R"({"name":"composer","major_version":"2"})"));
  EXPECT_TRUE(next_line());
  EXPECT_EQ(finish(), 0u);
  std::vector<std::string> events;
  for (const std::string& line : error_lines()) {
    EXPECT_TRUE(is_log_line(line, "DEBUG")) << line;
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    // Cuts the time stamp, which ends at the first space, so that an event starts with its level:
    // DEBUG korvane_mcp::bridge: and so on.
    events.push_back(line.substr(line.find(' ') + 1));
  }
  // The endpoint is logged as a quoted string with each backslash doubled, so the two leading ones
  // appear as four.
  const std::string connecting =
      R"(DEBUG korvane_mcp::bridge: connecting to Korvane bridge endpoint="\\\\.\\pipe\\korvane.bridge")";
  // These five events come once per call, because every call connects and authenticates anew. With
  // two more for each request the list has 14 entries, and the progress notification adds none.
  const std::vector<std::string> authenticating = {
      connecting,
      "DEBUG korvane_mcp::bridge: authenticating with Korvane bridge",
      R"(DEBUG korvane_mcp::bridge: sending bridge request method="bridge.auth" id=1)",
      R"(DEBUG korvane_mcp::bridge: bridge request succeeded method="bridge.auth")",
      "DEBUG korvane_mcp::bridge: bridge authentication succeeded",
  };
  std::vector<std::string> expected = authenticating;
  expected.push_back(
      R"(DEBUG korvane_mcp::bridge: sending bridge request method="service.status" id=2)");
  expected.push_back(
      R"(DEBUG korvane_mcp::bridge: bridge request succeeded method="service.status")");
  expected.insert(expected.end(), authenticating.begin(), authenticating.end());
  expected.push_back(
      R"(DEBUG korvane_mcp::bridge: sending bridge request (streaming notifications) method="package.install" id=2)");
  expected.push_back(
      R"(DEBUG korvane_mcp::bridge: bridge streaming request succeeded method="package.install")");
  EXPECT_EQ(events, expected);
}

TEST_F(ToolCallTest, AFailedCallLogsOneDebugLineWithoutArgumentValues) {
  tree_.write_token(std::string(kToken));
  const std::string call =
      tool_call("1", "set_database_password",
                R"({"engine":"mysql","user":"visible-user","new_password":"hunter2-secret"})");
  const std::string expected_end =
      R"(korvane_mcp::server: bridge call failed method="database.setPassword" error=Korvane is not running)";
  for (const bool debug : {true, false}) {
    // The type is spelled out because a string literal and nullopt have no common type for the
    // conditional operator.
    start({.log_filter =
               debug ? std::optional<std::string>("korvane_mcp::server=debug") : std::nullopt});
    initialize();
    send(call);
    EXPECT_EQ(next_line(), tool_answer("1", kNotRunning, true));
    EXPECT_EQ(finish(), 0u);
    const auto lines = error_lines();
    const auto failed = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return is_log_line(line, "DEBUG") && line.ends_with(expected_end);
    });
    // The line appears exactly once at debug level and not at all by default. The searches below
    // run in both cases, so the password and user name have to be absent whatever the level.
    EXPECT_EQ(failed, debug ? 1 : 0);
    EXPECT_FALSE(any_contains(lines, "hunter2-secret"));
    EXPECT_FALSE(any_contains(lines, "visible-user"));
  }
}

TEST_F(ToolCallTest, ACancelledCallRunsOnAndIsStillAnswered) {
  start_app({.scripts = {replying_after(1000ms, "1")}});
  start();
  initialize();
  send(tool_call("7", "list_hosts", ""));
  // The reply is held back for 1000 ms, so the cancellation arrives while the call is running. It
  // is only logged, and call 7 still gets its normal result.
  send(notification("notifications/cancelled", R"({"requestId":7,"reason":"changed my mind"})"));
  EXPECT_EQ(next_line(), tool_answer("7", "1", false));
  EXPECT_EQ(finish(), 0u);
  EXPECT_TRUE(logged(error_lines(), "INFO",
                     R"(mcp::service: cancelled id=7 reason=Some("changed my mind"))"));
}

TEST_F(ToolCallTest, ACallThatOutlastsTheDrainGetsNoAnswer) {
  // The delay has to stay longer than the time the server grants open calls after its input
  // closes; a shorter one would let the answer through and no warning would be logged.
  start_app({.scripts = {replying_after(9000ms, "1")}});
  start();
  initialize();
  send(tool_call("1", "list_hosts", ""));
  // The ping's answer shows that the server has read past the tool call, so the call is open when
  // finish() closes the input. Dropping its answer does not change the exit status of 0.
  send(request("2", "ping"));
  EXPECT_EQ(next_line(), result("2", "{}"));
  EXPECT_EQ(finish(), 0u);
  EXPECT_EQ(rest_of_output(), "");
  EXPECT_TRUE(
      logged(error_lines(), "WARN", "mcp::service: timed out draining in-flight responses"));
}

TEST_F(ToolCallTest, AClientThatStopsReadingStallsNoOtherCallAndLosesNothing) {
  // Far more progress than the pipes between the programs hold: over 1 MiB of MCP output.
  constexpr std::size_t kNotifications = 4000;
  const std::string message = "Downloading composer " + std::string(220, '.');
  const FakeScript flooding{
      FakeStep::authenticate(std::string(kToken)), FakeStep::read_any(),
      FakeStep::send(notification_line("package.progress", R"({"message":")" + message + R"("})"),
                     kNotifications),
      FakeStep::send(result_line(2, R"({"installed":true})"))};
  start_app({.scripts = {flooding, standard_script(std::string(kToken), R"(["a.test"])")}});
  start();
  initialize();

  server().pause_output();
  send(tool_call("1", "install_package", R"({"name":"composer","major_version":"2"})",
                 R"({"progressToken":"slow"})"));
  // The server cannot write another byte until the client reads again; meanwhile another call
  // still goes through to the application.
  ASSERT_TRUE(server().wait_until_output_full(kLineTimeout));
  send(tool_call("2", "list_hosts", ""));
  const std::string hosts_request = request_line({"", "", "hosts.list", "{}"});
  EXPECT_EQ(app_->wait_for_line(hosts_request, kLineTimeout), 1u);
  server().resume_output();

  // Every notification whole and in order, then the install's answer; the other answer once,
  // anywhere among them.
  std::vector<std::string> expected;
  for (std::size_t i = 1; i <= kNotifications; ++i) {
    expected.push_back(notification("notifications/progress",
                                    R"({"message":")" + message + R"(","progress":)" +
                                        std::to_string(i) + R"(.0,"progressToken":"slow"})"));
  }
  const std::string install_answer = tool_answer("1", R"({\n  \"installed\": true\n})", false);
  const std::string hosts_answer = tool_answer("2", R"([\n  \"a.test\"\n])", false);
  expected.push_back(install_answer);
  std::vector<std::string> install_lines;
  std::size_t hosts_answers = 0;
  while (install_lines.empty() || install_lines.back() != install_answer || hosts_answers == 0) {
    const auto line = next_line();
    if (!line)
      break;
    if (*line == hosts_answer)
      ++hosts_answers;
    else
      install_lines.push_back(*line);
  }
  const auto [got, wanted] = std::ranges::mismatch(install_lines, expected);
  EXPECT_TRUE(got == install_lines.end() && wanted == expected.end())
      << "line " << (got - install_lines.begin()) << ": "
      << (got == install_lines.end() ? "(none)" : *got)
      << "\nexpected: " << (wanted == expected.end() ? "(none)" : *wanted);
  EXPECT_EQ(hosts_answers, 1u);
  EXPECT_EQ(finish(), 0u);
  EXPECT_EQ(rest_of_output(), "");
  ASSERT_TRUE(app_->wait_until_closed(2, kLineTimeout));
  EXPECT_EQ(app_->received(),
            (std::vector<std::vector<std::string>>{
                {kAuthLine, request_line({"", "", "package.install",
                                          R"({"majorVersion":"2","name":"composer"})"})},
                {kAuthLine, hosts_request}}));
  EXPECT_TRUE(app_->problems().empty()) << app_->problems().front();
}

TEST_F(ToolCallTest, ARegisteredToolCalledAsATaskIsRefused) {
  tree_.write_token(std::string(kToken));
  start();
  initialize();
  // No application is running, so a server that ignored the task member would answer with the
  // not-running tool result. The refusal is instead a JSON-RPC error with the invalid params code,
  // given before any bridge call.
  send(
      request("1", "tools/call", R"({"name":"list_services","arguments":{},"task":{"ttl":1000}})"));
  EXPECT_EQ(next_line(), error("1", -32602, "Tool does not support task-based invocation"));
  // An empty task object without arguments is refused in the same way, so the presence of the
  // member decides, not its content.
  send(request("2", "tools/call", R"({"name":"install_package","task":{}})"));
  EXPECT_EQ(next_line(), error("2", -32602, "Tool does not support task-based invocation"));
  EXPECT_EQ(finish(), 0u);
}

}  // namespace
}  // namespace korvane::test
