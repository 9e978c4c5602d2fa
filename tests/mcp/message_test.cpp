#include "mcp/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"
#include "mcp/log_forms.hpp"

namespace korvane::mcp {
namespace {

enum class Want { Request, Notification, Response, Error, ParseError, Skip };

Want outcome(std::string_view line) {
  auto decoded = decode_line(line);
  if (!decoded) {
    return decoded.error().outcome == DecodeFailure::Outcome::Skip ? Want::Skip : Want::ParseError;
  }
  switch (decoded->index()) {
    case 0:
      return Want::Request;
    case 1:
      return Want::Notification;
    case 2:
      return Want::Response;
    default:
      return Want::Error;
  }
}

TEST(DecodeLine, SortsLinesIntoMessagesOrFailures) {
  struct Case {
    const char* line;
    Want want;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Want::Request},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping","params":null})", Want::Request},
      {R"({"jsonrpc":"2.0","id":-3,"method":"no/such/method","params":{"x":1}})", Want::Request},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t"}})", Want::Request},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t","arguments":null}})",
       Want::Request},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"x","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})",
       Want::Request},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Want::Notification},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"r"}})",
       Want::Notification},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"r"}})",
       Want::Notification},
      // "_meta" is an object whose members may hold anything; a task request has none.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"progressToken":7.5}}})",
       Want::Request},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"progressToken":[],"x":{}}}})",
       Want::Request},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","_meta":{"progressToken":null}}})",
       Want::Request},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":null}})", Want::Request},
      {R"({"jsonrpc":"2.0","id":1,"method":"tasks/get","params":{"taskId":"t","_meta":5}})",
       Want::Request},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"_meta":{"a":true}}})",
       Want::Notification},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1,"progress":0.5}})",
       Want::Notification},
      {R"({"jsonrpc":"2.0","method":"custom/thing"})", Want::Notification},
      {R"({"jsonrpc":"2.0","id":4,"result":{}})", Want::Response},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":-1,"message":"m"}})", Want::Error},
      {R"({"jsonrpc":"2.0","error":{"code":-1,"message":"m","data":[1]}})", Want::Error},
      // Faults against the schema of a known method.
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":5}})", Want::ParseError},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})", Want::ParseError},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t","arguments":[]}})",
       Want::ParseError},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"x","capabilities":{},"clientInfo":{"name":"c"}}})",
       Want::ParseError},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1.5}})",
       Want::ParseError},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1}})",
       Want::ParseError},
      {R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"loud"}})",
       Want::ParseError},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":5}})", Want::ParseError},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","_meta":[]}})",
       Want::ParseError},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1.5,"progress":1}})",
       Want::ParseError},
      // Faults of the envelope.
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", Want::ParseError},
      {R"({"id":1,"method":"ping"})", Want::ParseError},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", Want::ParseError},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", Want::ParseError},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", Want::ParseError},
      {R"({"jsonrpc":"2.0","result":{}})", Want::ParseError},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"m"}})", Want::ParseError},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Want::ParseError},
      {"plain words", Want::ParseError},
      {"\xFF\xFE{}", Want::ParseError},
      // The drop rule, for lines that do not decode.
      {R"({"method":"vendor/hello"})", Want::Skip},
      {R"({"method":"tools/call"})", Want::ParseError},
      {R"({"method":"notifications/initialized","jsonrpc":"1.0"})", Want::ParseError},
      {R"({"jsonrpc":"2.0","id":null,"method":"notifications/vendor"})", Want::Skip},
      {R"({"jsonrpc":"2.0","id":null,"method":"vendor/hello"})", Want::ParseError},
      {R"({"jsonrpc":"2.0","id":null,"method":"notifications/progress"})", Want::ParseError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.line), c.want) << c.line;
  }
}

TEST(DecodeLine, KeepsWhatTheHandlerNeeds) {
  auto decoded = decode_line(
      R"({"jsonrpc":"2.0","id":"x7","method":"tools/call","params":{"name":"t","arguments":{"a":1},"_meta":{"progressToken":3}}})");
  ASSERT_TRUE(decoded);
  const auto& request = std::get<ClientRequest>(*decoded);
  EXPECT_EQ(id_text(request.id), R"("x7")");
  EXPECT_EQ(request.method, "tools/call");
  ASSERT_TRUE(request.params);
  EXPECT_EQ(json::to_compact(json::Value(*request.params)),
            R"({"_meta":{"progressToken":3},"arguments":{"a":1},"name":"t"})");
}

TEST(DecodeLine, ReasonsNameTheFault) {
  auto reason = [](std::string_view line) { return decode_line(line).error().reason; };
  EXPECT_EQ(reason(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{}})"),
            "missing field `params.name`");
  EXPECT_EQ(reason(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":1}})"),
            "invalid type for `params.name`: expected a string");
  EXPECT_TRUE(decode_line("\xC3(").error().invalid_utf8);
  EXPECT_FALSE(decode_line("{").error().invalid_utf8);
}

TEST(DeepAndHugeLines, FailOrDecodeWithoutHarm) {
  const std::string deep(1'000'000, '[');
  EXPECT_EQ(outcome(deep), Want::ParseError);
  const std::string deep_object =
      std::string(R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":)") +
      std::string(200'000, '[') + "}}";
  EXPECT_EQ(outcome(deep_object), Want::ParseError);
  const std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":")" +
                           std::string(20 * 1024 * 1024, 'y') + R"("}})";
  EXPECT_EQ(outcome(huge), Want::Request);
}

TEST(LogForms, MaskPasswordArguments) {
  auto decoded = decode_line(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set_database_password","arguments":{"password":"hunter2","new_password":"s3cret","user":"root"}}})");
  ASSERT_TRUE(decoded);
  const std::string form = logged_form(*decoded);
  EXPECT_EQ(
      form,
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{"new_password":"***","password":"***","user":"root"},"name":"set_database_password"}})");
}

TEST(LogForms, UndecodableLinesLoseTheirSecrets) {
  struct Case {
    const char* line;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"no secret here", "no secret here"},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"arguments":{"password":"hunter2"}}})",
       R"({"id":null,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"password":"***"}}})"},
      {R"({"x":{"pass\u0077ord":"hunter2"}})", R"({"x":{"password":"***"}})"},
      {R"({"arguments":{"new_password" : "hun\"ter2", "password":12345, "n":1)",
       R"({"arguments":{"new_password" : "***", "password":"***", "n":1)"},
      {R"({"password":"unterminated)", R"({"password":"***")"},
  };
  for (const Case& c : cases) {
    const std::string logged = logged_line(c.line);
    EXPECT_EQ(logged, c.logged) << c.line;
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << c.line;
  }
}

}  // namespace
}  // namespace korvane::mcp
