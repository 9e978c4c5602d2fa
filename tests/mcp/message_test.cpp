#include "mcp/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"
#include "mcp/log_forms.hpp"

namespace korvane::mcp {
namespace {

enum class Want { Request, Notification, Response, Error, ParseError, Skip };

// Flattens the two-level result, a variant inside an expected, into one value, so a table row can
// name what it wants.
Want outcome(std::string_view line) {
  auto decoded = decode_line(line);
  if (!decoded) {
    return decoded.error().outcome == DecodeFailure::Outcome::Skip ? Want::Skip : Want::ParseError;
  }
  // The numbers follow the order of the variant's alternatives; reordering those would mislabel
  // the results here without a compile error.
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
  // id_text gives the id as JSON, so a string id keeps its quotes and stays distinct from a
  // number.
  EXPECT_EQ(id_text(request.id), R"("x7")");
  EXPECT_EQ(request.method, "tools/call");
  ASSERT_TRUE(request.params);
  // Keys come out sorted, whatever their order in the line. "_meta" is still part of params at
  // this stage.
  EXPECT_EQ(json::to_compact(json::Value(*request.params)),
            R"({"_meta":{"progressToken":3},"arguments":{"a":1},"name":"t"})");
}

// The reason of a line that does not decode, with the rest of what the connection needs of
// it. A syntax fault anywhere wins over any fault of the message; of the message's own faults
// the envelope is judged in a fixed order ("jsonrpc", "id", "method", "params", "result",
// "error") whatever the order of the members in the line, and of a key given twice the last
// value counts.
TEST(DecodeLine, ReasonsNameTheFirstFault) {
  using enum DecodeFailure::Outcome;
  struct Case {
    std::string line;
    DecodeFailure::Outcome outcome;
    const char* reason;
    bool has_id = false;
    const char* method = "";  // of a skipped line
  };
  const std::vector<Case> cases = {
      {"\xC3(", ParseError, "stream did not contain valid UTF-8"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xFF\"}", ParseError,
       "stream did not contain valid UTF-8"},
      {"{\"jsonrpc\" \xFF", ParseError, "stream did not contain valid UTF-8"},
      {"", ParseError, "EOF while parsing a value at line 1 column 0"},
      {"{", ParseError, "EOF while parsing an object at line 1 column 1"},
      {"plain words", ParseError, "expected value at line 1 column 1"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", ParseError,
       "trailing characters at line 1 column 42"},
      {R"({"jsonrpc":"1.0","id":{},"method":"ping","params":[1,]})", ParseError,
       "trailing comma at line 1 column 54"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1e400}})", ParseError,
       "number out of range at line 1 column 59"},
      {R"({"id":1,"method":"ping","params":{"a":"\ud800"}})", ParseError,
       "unexpected end of hex escape at line 1 column 46"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping",})", ParseError,
       "trailing comma at line 1 column 41"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping" "x":1})", ParseError,
       "expected `,` or `}` at line 1 column 41"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping",7:1})", ParseError,
       "key must be a string at line 1 column 41"},
      {R"({"jsonrpc":"2.0","id" 1})", ParseError, "expected `:` at line 1 column 23"},
      {std::string(R"({"jsonrpc":"2.0","id":1,"method":"x","params":)") + std::string(127, '[') +
           std::string(127, ']') + "}",
       ParseError, "recursion limit exceeded at line 1 column 173"},
      {"[]", ParseError, "expected a JSON-RPC message object"},
      {R"("{}")", ParseError, "expected a JSON-RPC message object"},
      {"{}", ParseError, "missing field `jsonrpc`"},
      {R"({"id":"x","method":"ping"})", ParseError, "missing field `jsonrpc`", true},
      {R"({"method":"vendor/x","jsonrpc":2})", Skip, "`jsonrpc` must be \"2.0\"", false,
       "vendor/x"},
      {R"({"jsonrpc":"2.0 ","id":1,"method":"ping"})", ParseError, "`jsonrpc` must be \"2.0\"",
       true},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", ParseError,
       "invalid type for `id`: expected an integer or a string", true},
      {R"({"id":[],"method":7,"jsonrpc":"2.0"})", ParseError,
       "invalid type for `id`: expected an integer or a string", true},
      {R"({"jsonrpc":"2.0","id":true,"result":{}})", ParseError,
       "invalid type for `id`: expected an integer or a string", true},
      {R"({"jsonrpc":"2.0","id":1,"method":null})", ParseError,
       "invalid type for `method`: expected a string", true},
      {R"({"jsonrpc":"2.0","method":["ping"],"result":{}})", ParseError,
       "invalid type for `method`: expected a string"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", ParseError,
       "invalid type for `id`: expected an integer or a string", true},
      {R"({"jsonrpc":"2.0","id":null,"method":"notifications/x"})", Skip,
       "invalid type for `id`: expected an integer or a string", true, "notifications/x"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})", ParseError,
       "invalid type for `params`: expected an object", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"vendor/x","params":7})", ParseError,
       "invalid type for `params`: expected an object", true},
      {R"({"jsonrpc":"2.0","method":"vendor/x","params":"p"})", Skip,
       "invalid type for `params`: expected an object", false, "vendor/x"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", ParseError, "missing field `params`",
       true},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":null})", ParseError,
       "missing field `params`", true},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{}})", ParseError,
       "missing field `params.name`", true},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":1}})", ParseError,
       "invalid type for `params.name`: expected a string", true},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":null}})", ParseError,
       "invalid type for `params.name`: expected a string", true},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t","arguments":1,"_meta":2}})",
       ParseError, "invalid type for `params._meta`: expected an object", true},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"arguments":1,"name":"t","task":2}})",
       ParseError, "invalid type for `params.arguments`: expected an object", true},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t","task":[]}})",
       ParseError, "invalid type for `params.task`: expected an object", true},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"capabilities":{},"clientInfo":{}}})",
       ParseError, "missing field `params.protocolVersion`", true},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"v","capabilities":{}}})",
       ParseError, "missing field `params.clientInfo`", true},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"v","capabilities":{},"clientInfo":[]}})",
       ParseError, "invalid type for `params.clientInfo`: expected an object", true},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":1}}})",
       ParseError, "invalid type for `params.clientInfo.version`: expected a string", true},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"c","version":"1","title":2}}})",
       ParseError, "invalid type for `params.clientInfo.title`: expected a string", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":5}})", ParseError,
       "invalid type for `params.cursor`: expected a string", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":"p","arguments":{"a":1}}})",
       ParseError, "invalid type for `params.arguments`: expected an object of strings", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"loud"}})",
       ParseError, "invalid type for `params.level`: expected a logging level", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"completion/complete","params":{"ref":{"type":"ref/prompt"},"argument":{}}})",
       ParseError, "invalid type for `params.ref`: expected a prompt or resource reference", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"completion/complete","params":{"ref":{"type":"ref/resource","uri":"u"},"argument":{"name":"n"}}})",
       ParseError, "missing field `params.argument.value`", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{}})", ParseError,
       "missing field `params.uri`", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"tasks/get","params":{"taskId":1}})", ParseError,
       "invalid type for `params.taskId`: expected a string", true},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", ParseError,
       "missing field `params`"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":[]}})",
       ParseError, "invalid type for `params.requestId`: expected an integer or a string"},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})", ParseError,
       "missing field `params.progressToken`"},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"t","progress":"1"}})",
       ParseError, "invalid type for `params.progress`: expected a number"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"_meta":1}})", ParseError,
       "invalid type for `params._meta`: expected an object"},
      {R"({"jsonrpc":"2.0","id":"n","method":"notifications/vendor","params":[]})", Skip,
       "invalid type for `params`: expected an object", true, "notifications/vendor"},
      // "params" is judged by the method that comes after it.
      {R"({"params":{"name":1},"id":2,"method":"tools/call","jsonrpc":"2.0"})", ParseError,
       "invalid type for `params.name`: expected a string", true},
      {R"({"params":5,"method":"vendor/late","jsonrpc":"2.0"})", Skip,
       "invalid type for `params`: expected an object", false, "vendor/late"},
      // The last of a key given twice counts.
      {R"({"jsonrpc":"2.0","jsonrpc":"1.0","id":1,"method":"ping"})", ParseError,
       "`jsonrpc` must be \"2.0\"", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","method":"initialize"})", ParseError,
       "missing field `params`", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"},"params":{"name":2}})",
       ParseError, "invalid type for `params.name`: expected a string", true},
      {R"({"jsonrpc":"2.0","method":"vendor/x","id":1,"id":null})", ParseError,
       "invalid type for `id`: expected an integer or a string", true},
      // Responses and errors.
      {R"({"jsonrpc":"2.0","result":{}})", ParseError, "missing field `id`"},
      {R"({"jsonrpc":"2.0","id":null,"result":{}})", ParseError, "missing field `id`", true},
      {R"({"jsonrpc":"2.0","id":1,"result":[]})", ParseError,
       "invalid type for `result`: expected an object", true},
      {R"({"jsonrpc":"2.0","id":1,"result":null,"error":{}})", ParseError,
       "invalid type for `result`: expected an object", true},
      {R"({"jsonrpc":"2.0","id":1,"error":"e"})", ParseError,
       "invalid type for `error`: expected an object", true},
      {R"({"jsonrpc":"2.0","id":1,"error":{"message":"m"}})", ParseError,
       "missing field `error.code`", true},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":2147483648,"message":"m"}})", ParseError,
       "invalid type for `error.code`: expected a 32-bit integer", true},
      {R"({"jsonrpc":"2.0","error":{"code":-2147483649,"message":"m"}})", ParseError,
       "invalid type for `error.code`: expected a 32-bit integer"},
      {R"({"jsonrpc":"2.0","error":{"code":null,"message":"m"}})", ParseError,
       "invalid type for `error.code`: expected a 32-bit integer"},
      {R"({"jsonrpc":"2.0","error":{"code":1,"message":null}})", ParseError,
       "invalid type for `error.message`: expected a string"},
      {R"({"jsonrpc":"2.0","id":1})", ParseError,
       "data did not match any variant of a JSON-RPC message", true},
      {R"({"jsonrpc":"2.0","params":{}})", ParseError,
       "data did not match any variant of a JSON-RPC message"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_line(c.line);
    ASSERT_FALSE(decoded) << c.line;
    const DecodeFailure& failure = decoded.error();
    EXPECT_EQ(failure.outcome, c.outcome) << c.line;
    EXPECT_EQ(failure.reason, c.reason) << c.line;
    EXPECT_EQ(failure.has_id, c.has_id) << c.line;
    EXPECT_EQ(failure.method, c.method) << c.line;
    EXPECT_EQ(failure.invalid_utf8,
              c.reason == std::string_view("stream did not contain valid UTF-8"))
        << c.line;
  }
}

// What a decoded message keeps, whatever the order of its members; of a key given twice the
// last value counts.
TEST(DecodeLine, KeepsTheLastOfARepeatedKey) {
  struct Case {
    const char* line;
    const char* logged;  // the message as the log shows it
  };
  const std::vector<Case> cases = {
      {R"({"method":"ping","id":"a","jsonrpc":"2.0","extra":[{"x":1}]})",
       R"({"jsonrpc":"2.0","id":"a","method":"ping"})"},
      {R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":1,"id":"b","method":7,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":"b","method":"ping"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"vendor/x","params":[],"params":{"b":1,"a":2,"b":3}})",
       R"({"jsonrpc":"2.0","id":1,"method":"vendor/x","params":{"a":2,"b":3}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{},"params":null})",
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
      {R"({"jsonrpc":"2.0","method":"vendor/n","params":{"z":null}})",
       R"({"jsonrpc":"2.0","method":"vendor/n","params":{"z":null}})"},
      {R"({"jsonrpc":"2.0","id":-4,"result":{"b":[],"a":{}},"error":5})",
       R"({"jsonrpc":"2.0","id":-4,"result":{"a":{},"b":[]}})"},
      {R"({"jsonrpc":"2.0","id":9,"result":[],"method":"vendor/r"})",
       R"({"jsonrpc":"2.0","id":9,"method":"vendor/r"})"},
      {R"({"jsonrpc":"2.0","id":null,"error":{"message":"m","code":-32000,"data":{"k":[1]}}})",
       R"({"jsonrpc":"2.0","error":{"code":-32000,"data":{"k":[1]},"message":"m"}})"},
      {R"({"error":{"code":1,"message":""},"id":"e","jsonrpc":"2.0"})",
       R"({"jsonrpc":"2.0","id":"e","error":{"code":1,"message":""}})"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_line(c.line);
    ASSERT_TRUE(decoded) << c.line << ": " << decoded.error().reason;
    EXPECT_EQ(logged_form(*decoded), c.logged) << c.line;
  }
}

TEST(DeepAndHugeLines, FailOrDecodeWithoutHarm) {
  // A million open brackets would exhaust the stack of a parser that recursed once per level; the
  // test wants an ordinary failure.
  const std::string deep(1'000'000, '[');
  EXPECT_EQ(outcome(deep), Want::ParseError);
  // Here the depth sits inside params of an otherwise normal request, so the envelope's own fields
  // do not save the line.
  const std::string deep_object =
      std::string(R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":)") +
      std::string(200'000, '[') + "}}";
  EXPECT_EQ(outcome(deep_object), Want::ParseError);
  // Size alone is no fault: a 20 MiB string in a well-formed request still decodes.
  const std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":")" +
                           std::string(20 * 1024 * 1024, 'y') + R"("}})";
  EXPECT_EQ(outcome(huge), Want::Request);
}

TEST(LogForms, MaskPasswordArguments) {
  auto decoded = decode_line(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set_database_password","arguments":{"password":"hunter2","new_password":"s3cret","user":"root"}}})");
  ASSERT_TRUE(decoded);
  // The envelope keeps its order, with "jsonrpc" before "id", while the keys inside params are
  // sorted. Masking goes by argument name, so "user" stays readable.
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
    // Guards the plain secret apart from the exact form. The row with an escaped quote never holds
    // "hunter2" in one piece, so there the comparison above does the checking.
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << c.line;
  }
}

}  // namespace
}  // namespace korvane::mcp
