/*
 * Checks how the tools' argument readers turn a call's JSON arguments into a typed record or
 * refuse them with an error. A call goes through the step that steps() holds for its tool; the
 * reader in that step passes the record to a show_ handler, whose answer is text. Answer or
 * refusal, the outcome becomes one string, which the tests compare with two tables: refusals in
 * `cases`, successes in `accepted`. Separate tests cover the logged form of errors, the request
 * context, the state of the call after reading, and very large input.
 */
#include "schema/steps.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "schema/parameters.hpp"

namespace korvane::schema {
namespace {

using server::CallToolResult;
using server::PendingAnswer;
using server::ToolAnswer;
using server::ToolCall;

// Stand-in handlers: the result text shows the record they received, as its bridge
// parameters.
template <class Record>
PendingAnswer show_record(Record record, ServerRef) {
  // Writing the record back as JSON makes every field visible in one string: defaults that were
  // filled in appear, and optional fields without a value are left out.
  co_return CallToolResult{json::to_compact(bridge_parameters(record))};
}

// install_package alone has a handler that also receives the request context, so it cannot use
// show_record. The context is added to the record's own fields under one more key, which lets a
// single comparison cover both.
PendingAnswer show_install(PackageInstallArgs record, ServerRef, mcp::RequestContext context) {
  json::Object shown = bridge_parameters(record);
  shown.insert_or_assign("context",
                         json::Object{{"id", context.request_id}, {"meta", context.meta}});
  co_return CallToolResult{json::to_compact(shown)};
}

// There is no record to show here, so a fixed word proves that the call got through to the
// handler.
PendingAnswer show_nothing(ServerRef) {
  co_return CallToolResult{"reached"};
}

// Record is deduced from the reader's second parameter, so the table below names only the reader
// and the matching show_record is picked by the compiler. A reader whose handler has another
// signature does not fit and needs bind_step directly.
template <class Record>
server::CallStep step(PendingAnswer (*reader)(ToolCall, const RecordHandler<Record>&)) {
  return bind_step(reader, RecordHandler<Record>(&show_record<Record>));
}

// Every tool with its step and a stand-in handler, as the registry would hold them.
const std::map<std::string, server::CallStep, std::less<>>& steps() {
  // Built once, on the first call, and shared by all tests afterwards. The transparent std::less<>
  // lets call_tool look a tool up by string_view without building a std::string.
  static const std::map<std::string, server::CallStep, std::less<>> all = [] {
    std::map<std::string, server::CallStep, std::less<>> m;
    m["list_services"] = step(list_services_call);
    m["get_service_status"] = step(get_service_status_call);
    // Starting, stopping and restarting take the same arguments, a name and an optional version,
    // so the three tools share one reader.
    m["start_service"] = step(service_version_call);
    m["stop_service"] = step(service_version_call);
    m["restart_service"] = step(service_version_call);
    m["read_service_logs"] = step(read_service_logs_call);
    m["check_port"] = step(check_port_call);
    m["create_website"] = step(create_website_call);
    m["delete_website"] = step(delete_website_call);
    m["create_database"] = step(create_database_call);
    m["switch_package_version"] = step(switch_package_version_call);
    // InstallHandler carries the request context as a third parameter, which step() cannot deduce.
    m["install_package"] = bind_step(install_package_call, InstallHandler(&show_install));
    m["list_installed_packages"] = step(list_installed_packages_call);
    m["list_available_packages"] = step(list_available_packages_call);
    m["get_website"] = step(get_website_call);
    m["list_databases"] = step(list_databases_call);
    m["run_diagnostics"] = step(run_diagnostics_call);
    m["list_backups"] = step(list_backups_call);
    m["read_service_config"] = step(read_service_config_call);
    m["enable_package"] = step(enable_package_call);
    m["disable_package"] = step(disable_package_call);
    m["set_website_enabled"] = step(set_website_enabled_call);
    m["uninstall_package"] = step(uninstall_package_call);
    m["update_website"] = step(update_website_call);
    m["set_database_password"] = step(set_database_password_call);
    m["reset_database_password"] = step(reset_database_password_call);
    m["issue_certificate"] = step(issue_certificate_call);
    m["delete_certificate"] = step(delete_certificate_call);
    m["reissue_certificates"] = step(reissue_certificates_call);
    m["upsert_host"] = step(upsert_host_call);
    m["delete_host"] = step(delete_host_call);
    // These tools share one step that looks at no arguments; the last rows of `accepted` check
    // that it takes absent, empty and arbitrary ones.
    for (const char* name : {"list_websites", "get_environment_info", "list_certificates",
                             "list_hosts", "list_dnsmasq_domains", "list_ollama_models",
                             "get_backup_schedule", "get_subscription"}) {
      m[name] = bind_step(no_arguments_call, ServerHandler(&show_nothing));
    }
    return m;
  }();
  return all;
}

// Runs one answer to its end on an io_context of its own, so no pending work carries over from one
// call to the next. An exception from the coroutine is rethrown in the completion handler, leaves
// through io.run() and fails the calling test.
ToolAnswer await_answer(PendingAnswer pending) {
  asio::io_context io;
  std::optional<ToolAnswer> answer;
  asio::co_spawn(io, std::move(pending), [&](std::exception_ptr failure, ToolAnswer a) {
    if (failure)
      std::rethrow_exception(failure);
    answer = std::move(a);
  });
  // Blocks until the coroutine has finished, which is why the handler above may capture `answer`
  // by reference. If it ended without an answer, value() below would throw.
  io.run();
  return std::move(answer).value();
}

// Puts success and refusal into one string, so a test that expects a record fails with the
// refusal's text in its message. A refusal reads "error", the code, then the message; `bad` below
// has to keep to this form.
std::string describe(const ToolAnswer& answer) {
  if (answer)
    return answer->text();
  return "error " + std::to_string(answer.error().code) + " " + answer.error().message;
}

// The tool must be a key of steps(), because the result of find is dereferenced directly. Passing
// no arguments at all differs from passing an empty object, and both are tested.
std::string call_tool(std::string_view tool, std::optional<json::Object> arguments) {
  ToolCall call;
  call.name = std::string(tool);
  call.arguments = std::move(arguments);
  return describe(await_answer(steps().find(tool)->second(std::move(call))));
}

// `arguments` as JSON text; "absent" for a call without arguments.
std::string call_tool(std::string_view tool, std::string_view arguments) {
  // The bare word is not valid JSON, so it cannot be mistaken for real arguments.
  if (arguments == "absent")
    return call_tool(tool, std::nullopt);
  auto value = json::read_value(arguments);
  // A mistyped table row gives a text that no row expects, so it shows up as a failed comparison
  // and not as a crash.
  if (!value || !value->is_object())
    return "not an object: " + std::string(arguments);
  return call_tool(tool, std::move(*value).as_object());
}

// One table row. In `cases`, `expected` is only the reason that follows the common prefix `bad`;
// in `accepted` it is the complete answer.
struct Case {
  std::string_view tool;
  std::string_view arguments;
  std::string_view expected;
};

// The start of every refusal as describe() writes it: the error code, then the fixed opening of
// the message.
constexpr std::string_view bad = "error -32602 failed to deserialize parameters: ";

// Two things decide which fault is named. Sorting comes first: {"ssl":"yes","domains":"site"}
// holds two wrong types, and `domains` is reported although `ssl` is written before it. Type
// faults come before missing fields: {"enabled":1} is refused for the integer, not for the absent
// `name`. The number rows sit just past the limits, 65536 for u16 (largest 65535) and 4294967296
// for u32 (largest 4294967295), and 80.0 is refused although its value is whole.
constexpr Case cases[] = {
    // Absent or empty arguments report the first required field.
    {"create_website", "absent", "missing field `name`"},
    {"create_website", "{}", "missing field `name`"},
    {"start_service", "absent", "missing field `name`"},
    {"issue_certificate", "{}", "missing field `common_name`"},
    {"reissue_certificates", "{}", "missing field `scope`"},
    {"upsert_host", "{}", "missing field `ip`"},
    {"issue_certificate", R"({"common_name":"a"})", "missing field `domains`"},
    {"set_database_password", R"({"engine":"mysql","user":"u"})", "missing field `new_password`"},
    // Keys match exactly.
    {"set_website_enabled", R"({"name":"s","Enabled":true})", "missing field `enabled`"},
    {"create_website", R"({"name":"s","domains":[],"rootPath":"/w","server":"nginx","ssl":false})",
     "missing field `root_path`"},
    // The walk meets faults in ascending key order, before missing fields are looked at.
    {"set_website_enabled", R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
    {"issue_certificate", R"({"common_name":"a","domains":[],"algorithm":2,"method":1})",
     "invalid type: integer `2`, expected a string"},
    {"create_website", R"({"ssl":"yes","domains":"site"})",
     R"(invalid type: string "site", expected a sequence)"},
    {"create_website", R"({"domains":["a",5]})", "invalid type: integer `5`, expected a string"},
    // Null never selects a default and never stands in for a required value.
    {"issue_certificate", R"({"common_name":"a","domains":[],"algorithm":null})",
     "invalid type: null, expected a string"},
    {"delete_website", R"({"name":"s","keep_files":null})",
     "invalid type: null, expected a boolean"},
    {"get_website", R"({"name":null})", "invalid type: null, expected a string"},
    {"reissue_certificates", R"({"scope":null})", "invalid type: null, expected string or map"},
    {"check_port", R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
    {"check_port", R"({"port":80.0})", "invalid type: floating point `80.0`, expected u16"},
    {"read_service_logs", R"({"service":"nginx","lines":4294967296})",
     "invalid value: integer `4294967296`, expected u32"},
    {"read_service_logs", R"({"service":"nginx","kind":"Error"})",
     "unknown variant `Error`, expected one of `error`, `access`, `general`"},
    {"reissue_certificates", R"({"scope":"All"})",
     "unknown variant `All`, expected `all` or `host`"},
    {"reissue_certificates", R"({"scope":{"host":1}})", "invalid type: integer `1`, expected unit"},
};

TEST(ArgumentSteps, RefuseWithTheFirstFaultTheWalkMeets) {
  // EXPECT_EQ does not end the test, so one run reports every row that differs, each with its tool
  // and arguments.
  for (const Case& c : cases) {
    EXPECT_EQ(call_tool(c.tool, c.arguments), std::string(bad) + std::string(c.expected))
        << c.tool << " " << c.arguments;
  }
}

// The client gets the reason whole; log lines get a form without a secret argument's value.
TEST(ArgumentSteps, RefusedSecretsAreLeftOutOfTheLoggedForm) {
  // Returns the error itself, since describe() would drop the logged form. Use it only with
  // arguments that are refused: error() requires that there is no result.
  const auto refuse = [](std::string_view tool, std::string_view arguments) {
    ToolCall call;
    call.arguments = json::read_value(arguments)->as_object();
    return await_answer(steps().find(tool)->second(std::move(call))).error();
  };
  // The wrong type makes the reason quote the value, which is how a secret could get into a log
  // line. The two expectations below show both forms: the message keeps 123456, the logged form
  // names only the field.
  const mcp::ErrorAnswer secret =
      refuse("set_database_password", R"({"engine":"mysql","new_password":123456})");
  EXPECT_EQ(secret.message,
            "failed to deserialize parameters: invalid type: integer `123456`, expected a string");
  EXPECT_EQ(secret.logged_message,
            "failed to deserialize parameters: invalid value for `new_password` (not shown)");
  // Looks for the digits alone, so the wording of the logged form may change without breaking this
  // check.
  EXPECT_EQ(refuse("create_database", R"({"password":98765})").logged_message.find("98765"),
            std::string::npos);
  // Other refusals are logged as they are sent.
  EXPECT_EQ(refuse("check_port", R"({"port":"80"})").logged_message, "");
}

// The input uses snake_case keys and the output the camelCase names of the bridge parameters, in
// ascending order, so `common_name` comes back as `commonName`. A variant can be given as a string
// or as a map with a null: {"scope":{"all":null}} and "all" both yield "all". Both ends of the
// port range, 0 and 65535, are accepted. Null counts as absent for optional fields only; for
// fields with a default it is refused, as `cases` shows.
constexpr Case accepted[] = {
    // Defaults are filled only for absent keys; a value equal to or unlike the default stays.
    {"issue_certificate", R"({"common_name":"a","domains":["x.test"]})",
     R"({"algorithm":"ECC","commonName":"a","domains":["x.test"],"keyLength":"ECC384","method":"SelfSigned"})"},
    {"issue_certificate", R"({"common_name":"a","domains":[],"method":"","algorithm":"ECC"})",
     R"({"algorithm":"ECC","commonName":"a","domains":[],"keyLength":"ECC384","method":""})"},
    {"delete_website", R"({"name":"s"})", R"({"keepFiles":true,"name":"s"})"},
    {"delete_website", R"({"name":"s","keep_files":false})", R"({"keepFiles":false,"name":"s"})"},
    {"uninstall_package", R"({"name":"p","confirmation_token":"t"})",
     R"({"confirmationToken":"t","keepData":true,"name":"p"})"},
    {"reissue_certificates", R"({"scope":"host"})", R"({"force":false,"scope":"host"})"},
    {"reissue_certificates", R"({"scope":{"all":null},"force":true,"host_id":"h"})",
     R"({"force":true,"hostId":"h","scope":"all"})"},
    {"upsert_host", R"({"ip":"1.2.3.4","domain":"d","comment":null})",
     R"({"domain":"d","enabled":true,"ip":"1.2.3.4"})"},
    // Optional fields stay absent; null is the same as leaving the key out.
    {"read_service_logs", R"({"service":"nginx"})", R"({"service":"nginx"})"},
    {"read_service_logs", R"({"service":"nginx","kind":null,"lines":null})",
     R"({"service":"nginx"})"},
    {"read_service_logs", R"({"service":"nginx","kind":{"access":null},"lines":0})",
     R"({"kind":"access","lines":0,"service":"nginx"})"},
    {"update_website", R"({"name":"s","ssl":null,"domains":null})", R"({"name":"s"})"},
    {"update_website",
     R"({"name":"s","domains":["b","b"],"root_path":"/r","server":"caddy","php_version":"8.3","ssl":true,"rewrite":"laravel","confirmation_token":"t"})",
     R"({"confirmationToken":"t","domains":["b","b"],"name":"s","phpVersion":"8.3","rewrite":"laravel","rootPath":"/r","server":"caddy","ssl":true})"},
    {"delete_certificate", "{}", "{}"},
    {"delete_certificate", "absent", "{}"},
    {"list_services", R"({"category":"web"})", R"({"category":"web"})"},
    {"check_port", R"({"port":0})", R"({"port":0})"},
    {"check_port", R"({"port":65535})", R"({"port":65535})"},
    {"create_website",
     R"({"ssl":true,"server":"nginx","root_path":"/w","name":"s","domains":[],"rewrite":"wordpress","php_version":"8.3"})",
     R"({"domains":[],"name":"s","phpVersion":"8.3","rewrite":"wordpress","rootPath":"/w","server":"nginx","ssl":true})"},
    {"set_database_password", R"({"engine":"mysql","new_password":""})",
     R"({"engine":"mysql","newPassword":""})"},
    {"switch_package_version", R"({"package":"php","major_version":"8.3"})",
     R"({"majorVersion":"8.3","package":"php"})"},
    {"start_service", R"({"name":"nginx","version":"1"})", R"({"name":"nginx","version":"1"})"},
    {"restart_service", R"({"name":"nginx","version":null})", R"({"name":"nginx"})"},
    // A key decoded from escapes matches; unknown keys of any type are dropped.
    {"get_website", R"({"n\u0061me":"s"})", R"({"name":"s"})"},
    {"set_website_enabled",
     R"({"name":"s","enabled":true,"extra":null,"x":{"y":[1,{"z":2}]},"Name":5,"name ":[]})",
     R"({"enabled":true,"name":"s"})"},
    // Tools without arguments accept anything.
    {"list_websites", "absent", "reached"},
    {"list_hosts", R"({"name":5,"anything":{"nested":[null]}})", "reached"},
    {"get_subscription", "{}", "reached"},
};

TEST(ArgumentSteps, HandTheRecordToTheHandler) {
  // These rows hold the whole answer, so no prefix is added; a refusal would show up as a text
  // starting with "error".
  for (const Case& c : accepted) {
    EXPECT_EQ(call_tool(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments;
  }
}

// The id and the meta entry travel beside the arguments, not in them. Finding them in the answer
// shows that the step passes the context on as well as the record.
TEST(ArgumentSteps, InstallPackageKeepsTheRequestContext) {
  ToolCall call;
  call.request_context.request_id = 7;
  call.request_context.meta.insert_or_assign("progressToken", "tok");
  call.arguments = json::Object{{"name", "composer"}, {"major_version", "2"}};
  EXPECT_EQ(
      describe(await_answer(steps().at("install_package")(std::move(call)))),
      R"({"context":{"id":7,"meta":{"progressToken":"tok"}},"majorVersion":"2","name":"composer"})");

  // With a required field left out, the step answers with the refusal and none of show_install's
  // output appears.
  ToolCall refused;
  refused.arguments = json::Object{{"name", "composer"}};
  EXPECT_EQ(describe(await_answer(steps().at("install_package")(std::move(refused)))),
            std::string(bad) + "missing field `major_version`");
}

TEST(ArgumentSteps, ServiceVersionReaderTakesOnlyTheArguments) {
  ToolCall call;
  call.name = "stop_service";
  call.request_context.request_id = "r1";
  call.arguments = json::Object{{"name", "nginx"}};
  // Calls the reader without a step or handler, to see what it does to the call that it is given.
  auto record = read_service_version_args(call);
  // The lines below dereference the record, so the test has to stop here if there is none.
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "nginx");
  EXPECT_FALSE(record->version);
  // Moving from an optional leaves it holding a moved-from value, so an empty one shows that the
  // reader also cleared it. The name and the request context must stay, as they may be needed
  // after the arguments are gone.
  EXPECT_FALSE(call.arguments);
  EXPECT_EQ(call.name, "stop_service");
  EXPECT_EQ(call.request_context.request_id, json::Value("r1"));

  // A call that never had arguments is treated like one with an empty object: the first required
  // field is reported.
  ToolCall empty;
  EXPECT_EQ(read_service_version_args(empty).error(),
            (mcp::ErrorAnswer{-32602, "failed to deserialize parameters: missing field `name`"}));
}

TEST(ArgumentSteps, LargeAndDeepInput) {
  // 100,000 unknown keys around the real fields.
  std::vector<json::Member> members;
  // The members are not in key order: "key10" is added after "key9" but sorts before it. The real
  // fields come last, and `enabled` sorts before all the others, so neither position nor number of
  // unknown keys may matter.
  for (int i = 0; i < 100000; ++i) {
    members.push_back({"key" + std::to_string(i), json::Value(json::Array{json::Value(i)})});
  }
  members.push_back({"name", "s"});
  members.push_back({"enabled", false});
  EXPECT_EQ(call_tool("set_website_enabled", json::Object::from_members(std::move(members))),
            R"({"enabled":false,"name":"s"})");

  // Nesting as deep as the reader takes it (the arguments object is the first level), under
  // an unknown key and under a field.
  std::string deep = std::string(126, '[') + std::string(126, ']');
  // The arguments object and 126 arrays make 127 levels. Under an unknown key the whole nest is
  // dropped and the call still succeeds.
  EXPECT_EQ(call_tool("get_website", R"({"a":)" + deep + R"(,"name":"s"})"), R"({"name":"s"})");
  // The outermost array is a valid list of domains; its first element is an array too, and that is
  // what gets refused.
  EXPECT_EQ(call_tool("create_website", R"({"domains":)" + deep + "}"),
            std::string(bad) + "invalid type: sequence, expected a string");

  // A long string is quoted whole in the reason.
  const std::string long_text(100000, 'q');
  // The object is built directly, without JSON text, so only the argument reader and its message
  // handle the long string.
  EXPECT_EQ(call_tool("check_port", json::Object{{"port", long_text}}),
            std::string(bad) + "invalid type: string \"" + long_text + "\", expected u16");
}

}  // namespace
}  // namespace korvane::schema
