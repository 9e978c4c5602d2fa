#include "bridge/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace korvane::bridge {
namespace {

// A reply as one line of text: "result <JSON>", "error <code> <message> [<data>]", or what
// reading it gave.
std::string render(RpcResponse response) {
  auto result = std::move(response).into_result();
  if (result)
    return "result " + json::to_compact(result->value());
  std::string out =
      "error " + std::to_string(result.error().code) + " \"" + result.error().message + "\"";
  if (result.error().data)
    out += " " + json::to_compact(*result.error().data);
  return out;
}

std::string from_text(std::string_view line) {
  auto response = decode_response(std::string(line));
  if (!response)
    return response.error().describe();
  return render(std::move(*response));
}

// The same line read as a value first, as a streamed request reads its final reply.
std::string from_value(std::string_view line) {
  // Both steps of this route fail with a bare reason string, so no prefix appears. A syntax error
  // stops at this first step and still has its column; a wrong type is found in the second, when
  // the text and its positions are gone.
  auto value = read_line_value(line);
  if (!value)
    return value.error();
  auto response = RpcResponse::read_value(std::move(*value));
  if (!response)
    return response.error();
  return render(std::move(*response));
}

// Wraps `inner` in `levels` arrays: nested(2, "1") is "[[1]]". The opening brackets come first and
// in a row, so the bracket that breaks the limit has a column that can be counted: text before it
// plus its level.
std::string nested(int levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

constexpr std::string_view prefix = "failed to parse JSON-RPC response: ";

// One line with its expected outcome on each route. Since an empty `value` means "same as `text`",
// a row fills it in just where the two routes differ.
struct Case {
  std::string line;
  std::string text;   // decode_response, after the prefix when it failed
  std::string value;  // read_line_value and RpcResponse::read_value; empty: as `text`
};

// The routes part mainly where the text reader stops early. In `[1,null,3]` it has both fields
// after `null` and meets the 3 at column 9 as trailing characters, whereas the value is complete
// by then and is refused for its length of 3.
TEST(Protocol, RepliesReadFromTextAndFromValues) {
  // The integer rows walk along the edges of i64. -9223372036854775808 is its minimum and passes;
  // 9223372036854775808 is one above its maximum and is refused as an integer value;
  // 18446744073709551616 is 2^64, fits no 64-bit integer and is reported as floating point. `-0`
  // also counts as floating point, because an integer has no negative zero.
  const Case cases[] = {
      // Any reply answers: id and jsonrpc are never looked at.
      {R"({"jsonrpc":"2.0","id":99,"result":{"ok":true}})", R"(result {"ok":true})", ""},
      {R"({"result":1,"error":{"code":5}})", R"(error 5 "")", ""},
      {"{}", "result null", ""},
      {"[]", "result null", ""},
      {R"({"result":null,"error":null})", "result null", ""},
      {"[1]", "result 1", ""},
      {R"([1,{"code":-3,"message":"m"}])", R"(error -3 "m")", ""},
      {R"({"method":"package.progress","id":3})", "result null", ""},
      {R"({"re\u0073ult":2})", "result 2", ""},
      {"{\"result\":1}\r\n", "result 1", ""},
      {"{\"result\":1} \xc2\xa0\xe3\x80\x80", "result 1", ""},
      {R"({"error":{"code":-32601,"message":"no","data":{"b":2,"a":"x"}}})",
       R"(error -32601 "no" {"a":"x","b":2})", ""},
      {R"({"error":[7,"m",{"x":null}]})", R"(error 7 "m" {"x":null})", ""},
      {R"({"error":{"code":-9223372036854775808,"data":null}})", R"(error -9223372036854775808 "")",
       ""},
      {R"({"error":{"code":1,"extra":[{}],"message":"m"}})", R"(error 1 "m")", ""},
      // Members read over are not judged, but their syntax is.
      {R"({"id":1e400,"result":1})", "result 1", "number out of range at line 1 column 11"},
      {R"({"id":"\ud800","result":1})", "result 1",
       "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\u12G4","result":1})", "invalid escape at line 1 column 13", ""},
      {R"({"id":[1 2],"result":1})", "expected `,` or `]` at line 1 column 10", ""},

      // Empty and blank lines.
      {"", "EOF while parsing a value at line 1 column 0", ""},
      {"\r", "EOF while parsing a value at line 1 column 0", ""},
      {"  \n", "EOF while parsing a value at line 1 column 0", ""},
      {" ", "EOF while parsing a value at line 1 column 0", ""},
      {"\xc2\xa0{}", "expected value at line 1 column 1", ""},
      // Other types than a record.
      {"5", "invalid type: integer `5`, expected struct RpcResponse at line 1 column 1",
       "invalid type: integer `5`, expected struct RpcResponse"},
      {"null", "invalid type: null, expected struct RpcResponse at line 1 column 4",
       "invalid type: null, expected struct RpcResponse"},
      {R"("x\ty")",
       "invalid type: string \"x\\ty\", expected struct RpcResponse at line 1 column 6",
       "invalid type: string \"x\\ty\", expected struct RpcResponse"},
      {"-", "EOF while parsing a value at line 1 column 1", ""},
      {"nul", "EOF while parsing a value at line 1 column 3", ""},
      // Arrays longer than the record.
      {"[1,null,3]", "trailing characters at line 1 column 9",
       "invalid length 3, expected fewer elements in array"},
      {"[1,null,]", "trailing comma at line 1 column 9", ""},
      {R"({"error":[5,"m",null,4]})", "trailing characters at line 1 column 22",
       "invalid length 4, expected fewer elements in array"},
      // Repeated fields: the text knows them, a value keeps the last one.
      {R"({"result":1,"result":2})", "duplicate field `result` at line 1 column 20", "result 2"},
      {R"({"error":null,"error":{"code":1}})", "duplicate field `error` at line 1 column 21",
       R"(error 1 "")"},
      {R"({"error":{"code":1,"code":2}})", "duplicate field `code` at line 1 column 25",
       R"(error 2 "")"},
      {R"({"result":1 , "result" : 2})", "duplicate field `result` at line 1 column 23",
       "result 2"},
      // The error member.
      {R"({"error":{"message":"x"}})", "missing field `code` at line 1 column 24",
       "missing field `code`"},
      {R"({"error":{}})", "missing field `code` at line 1 column 11", "missing field `code`"},
      {R"({"error":[]})",
       "invalid length 0, expected struct RpcError with 3 elements at line 1 column 11",
       "invalid length 0, expected struct RpcError with 3 elements"},
      {R"({"error":5})", "invalid type: integer `5`, expected struct RpcError at line 1 column 10",
       "invalid type: integer `5`, expected struct RpcError"},
      {R"({"error":true})",
       "invalid type: boolean `true`, expected struct RpcError at line 1 column 13",
       "invalid type: boolean `true`, expected struct RpcError"},
      {R"({"error":{"code":1.0}})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 20",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"error":{"code":-0}})",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 19",
       "invalid type: floating point `-0.0`, expected i64"},
      {R"({"error":{"code":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"error":{"code":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64 at line 1 column 37",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {R"({"error":{"code":"5"}})", "invalid type: string \"5\", expected i64 at line 1 column 20",
       "invalid type: string \"5\", expected i64"},
      {R"({"error":{"code":null}})", "invalid type: null, expected i64 at line 1 column 21",
       "invalid type: null, expected i64"},
      {R"({"error":{"code":[5]}})", "invalid type: sequence, expected i64 at line 1 column 17",
       "invalid type: sequence, expected i64"},
      {R"({"error":{"code":1e400}})", "number out of range at line 1 column 22", ""},
      {R"({"error":{"code":5,"message":null}})",
       "invalid type: null, expected a string at line 1 column 33",
       "invalid type: null, expected a string"},
      {R"({"error":[5,{}]})", "invalid type: map, expected a string at line 1 column 12",
       "invalid type: map, expected a string"},
      // Read from a value, the members come in key order: "code" before "message".
      {R"({"error":{"message":5,"code":"x"}})",
       "invalid type: integer `5`, expected a string at line 1 column 21",
       "invalid type: string \"x\", expected i64"},
      {R"({"error":{"message":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 21",
       "invalid type: integer `5`, expected a string"},
      // Syntax after the value.
      {R"({"result":1} x)", "trailing characters at line 1 column 14", ""},
      {R"({"result":1}})", "trailing characters at line 1 column 13", ""},
      {R"({"result":1,})", "trailing comma at line 1 column 13", ""},
      {R"({"result":1)", "EOF while parsing an object at line 1 column 11", ""},
      {R"({"result")", "EOF while parsing an object at line 1 column 9", ""},
      {R"({"result" 1})", "expected `:` at line 1 column 11", ""},
      {R"({"result":[1,2)", "EOF while parsing a list at line 1 column 14", ""},
      {R"({"resu)", "EOF while parsing a string at line 1 column 6", ""},
  };
  for (const Case& c : cases) {
    // Success is recognised by how `render` starts its output, so a reason text beginning with
    // "result " or "error " would be taken for a success here and be compared without the prefix.
    const bool text_failed = !c.text.starts_with("result ") && !c.text.starts_with("error ");
    EXPECT_EQ(from_text(c.line), text_failed ? std::string(prefix) + c.text : c.text) << c.line;
    // No prefix is added here, even for rows whose `text` stands in for an empty `value`, because
    // `from_value` returns reasons as they are.
    EXPECT_EQ(from_value(c.line), c.value.empty() ? c.text : c.value) << c.line;
  }
}

TEST(Protocol, NestingIsCountedThroughWhatIsReadNotWhatIsReadOver) {
  // The reply's object is the first level; `result`, `error` and `data` count on from it.
  const std::string limit = "recursion limit exceeded at line 1 column ";
  // Unlike `Case::text`, `outcome` is the complete output of `from_text`, so failing rows spell
  // out the prefix themselves.
  struct Nesting {
    std::string line;
    std::string outcome;
  };
  // 127 levels pass and the 128th fails. With `result` the object is level 1, so 126 arrays fit;
  // the 127th bracket is level 128 and stands at column 10 + 127 = 137. Under `data` two objects
  // come first, so 125 arrays fit and the 126th fails at 26 + 126 = 152. The rows with 100,000
  // levels sit in members that are read over, which must therefore neither count towards the limit
  // nor use stack per level.
  const Nesting cases[] = {
      {"{\"result\":" + nested(126) + "}", "result " + nested(126)},
      {"{\"result\":" + nested(127) + "}", std::string(prefix) + limit + "137"},
      {nested(1, nested(126)), "result " + nested(126)},
      {nested(128), std::string(prefix) + limit + "128"},
      {"{\"error\":{\"code\":1,\"data\":" + nested(125) + "}}", "error 1 \"\" " + nested(125)},
      {"{\"error\":{\"code\":1,\"data\":" + nested(126) + "}}",
       std::string(prefix) + limit + "152"},
      {"[null,[1,\"m\"," + nested(125) + "]]", "error 1 \"m\" " + nested(125)},
      {"{\"id\":" + nested(100'000) + ",\"result\":1}", "result 1"},
      {"{\"error\":{\"code\":1,\"x\":" + nested(100'000) + "}}", "error 1 \"\""},
  };
  // The longest lines exceed 200,000 characters, so a failure message shows just the first 60.
  for (const Nesting& c : cases)
    EXPECT_EQ(from_text(c.line), c.outcome) << c.line.substr(0, 60);

  // A whole line read as a value counts every level.
  EXPECT_TRUE(read_line_value(nested(127)));
  EXPECT_EQ(read_line_value(nested(128)).error(), limit + "128");
  // `id` gets no exemption on this route: the object is level 1, and the 127th array is level 128
  // at column 6 + 127 = 133. The same member is read over when the reply is decoded from text.
  EXPECT_EQ(read_line_value("{\"id\":" + nested(127) + "}").error(), limit + "133");
}

TEST(Protocol, ReadLineValueKeepsTheLastOfARepeatedKey) {
  // The trailing "\r\n" is part of the input on purpose: a received line may still carry its line
  // ending, and that must not count as trailing characters.
  auto value = read_line_value("{\"result\":1,\"result\":2}\r\n");
  ASSERT_TRUE(value);
  EXPECT_EQ(json::to_compact(*value), R"({"result":2})");
  EXPECT_EQ(read_line_value("").error(), "EOF while parsing a value at line 1 column 0");
  // The second object starts at column 4, after "{}" and a space. One line holds one value, so it
  // is refused instead of being dropped silently.
  EXPECT_EQ(read_line_value("{} {}").error(), "trailing characters at line 1 column 4");
}

TEST(Protocol, IntoResultPrefersTheErrorAndGivesNullForNeither) {
  // Result and error are both set, which a line such as `{"result":1,"error":{"code":5}}` can
  // bring about. The error must win, or a failed call would pass for a success.
  RpcResponse both{json::Value(1), RpcError{5, "m", std::nullopt}};
  auto result = std::move(both).into_result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (RpcError{5, "m", std::nullopt}));
  // A default reply has neither part and yields a successful null, the same outcome as for the
  // line `{}`.
  EXPECT_EQ(RpcResponse{}.into_result(), json::Value());
}

TEST(Protocol, RequestLinesAreCompactWithSortedKeys) {
  EXPECT_EQ(encode_request(2, "website.list", json::Object{}).value(),
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"website.list\",\"params\":{}}\n");
  // The size counts 60 bytes of JSON plus the closing line feed, which ends the message for a
  // reader that works by lines.
  EXPECT_EQ(encode_request(2, "website.list", json::Object{})->size(), 61u);

  // The token mixes characters that need escaping with a slash that does not. The line feed
  // matters most: written raw, it would cut the request into two lines, so it must leave as a
  // backslash and an "n".
  json::Object params{{"token", "t\"\\/\x1b\b\f\n\r\t"},
                      {"b", json::Array{true, false, nullptr, -5, 1.5}},
                      {"a", json::Object{{"z", 1}, {"y", "\xc3\xa9"}}}};
  EXPECT_EQ(encode_request(-1, "say \"hi\" caf\xc3\xa9", json::Value(std::move(params))).value(),
            "{\"id\":-1,\"jsonrpc\":\"2.0\",\"method\":\"say \\\"hi\\\" caf\xc3\xa9\","
            "\"params\":{\"a\":{\"y\":\"\xc3\xa9\",\"z\":1},\"b\":[true,false,null,-5,1.5],"
            "\"token\":\"t\\\"\\\\/\\u001b\\b\\f\\n\\r\\t\"}}\n");
}

TEST(Protocol, DescribeNamesTheDirection) {
  // The reason "r" is the same in both checks, so the kind alone decides the text in front of it.
  EXPECT_EQ((ProtocolError{ProtocolError::Kind::Encode, "r"}).describe(),
            "failed to encode JSON-RPC request: r");
  EXPECT_EQ((ProtocolError{ProtocolError::Kind::Decode, "r"}).describe(),
            "failed to parse JSON-RPC response: r");
}

}  // namespace
}  // namespace korvane::bridge
