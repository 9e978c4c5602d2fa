#include "bridge/protocol.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "json/forms.hpp"
#include "json/parser.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace korvane::bridge {
namespace {

using json::Parser;
using json::Value;

constexpr std::string_view response_name = "struct RpcResponse";
constexpr std::string_view error_name = "struct RpcError";
constexpr std::string_view error_length = "struct RpcError with 3 elements";
constexpr std::string_view code_name = "i64";
constexpr std::string_view message_name = "a string";

// The code of an error member: an integer within the signed 64-bit range.
std::expected<std::int64_t, std::string> code_of(const Value& value) {
  if (const std::uint64_t* u = value.if_unsigned()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
    return std::unexpected(json::invalid_value_reason(value, code_name));
  }
  if (const std::int64_t* n = value.if_negative())
    return *n;
  return std::unexpected(json::invalid_type_reason(value, code_name));
}

std::expected<std::string, std::string> message_of(Value& value) {
  if (std::string* text = value.if_string())
    return std::move(*text);
  return std::unexpected(json::invalid_type_reason(value, message_name));
}

std::optional<Value> unless_null(Value value) {
  if (value.is_null())
    return std::nullopt;
  return std::optional<Value>(std::move(value));
}

// ---- Reading a reply from its text ----

// Reads a reply record by record straight from the text. Each step returns false once the
// parser has failed. A record's own reasons (a duplicate or missing field, an empty error
// array) arise without a position; they are given the position the cursor has when the
// record's closing bracket has been looked for.
class TextReader {
 public:
  explicit TextReader(Parser& parser) : p_(parser) {}

  bool response(RpcResponse& out) {
    return record(response_name, &TextReader::response_members, &TextReader::response_elements,
                  out);
  }

  // Where the result's text lies, once a response has been read that has one.
  struct ResultText {
    std::size_t begin = 0;
    std::size_t end = 0;
    ResultValue::Layout layout;
  };
  std::optional<ResultText> result_text;

 private:
  // What reading a record's inside gave: done, failed with a position (the parser holds it),
  // or failed with a reason of the record itself, not yet positioned.
  struct Inside {
    bool failed = false;
    std::string reason;

    static Inside done() { return {}; }
    static Inside positioned() { return {true, {}}; }
    static Inside record_reason(std::string reason) { return {true, std::move(reason)}; }
  };

  template <class Record>
  using Members = Inside (TextReader::*)(Record&);

  // A record as an object (member by member) or an array (field by field, in order).
  template <class Record>
  bool record(std::string_view name, Members<Record> members, Members<Record> elements,
              Record& out) {
    const int c = p_.skip_white_space();
    if (c == -1)
      return p_.fail_at_peek(json::Syntax::EofWhileParsingValue);
    if (c != '[' && c != '{')
      return invalid_type(name);
    const bool is_array = c == '[';
    if (!p_.enter())
      return false;
    p_.eat();
    Inside inside = is_array ? (this->*elements)(out) : (this->*members)(out);
    p_.leave();
    if (!inside.failed)
      return is_array ? p_.end_array() : p_.end_object();
    if (inside.reason.empty())
      return false;
    // The closing bracket is looked for (and taken) before the record's reason is placed.
    const int close = p_.skip_white_space();
    if (close == (is_array ? ']' : '}')) {
      p_.eat();
    } else if (is_array && close == ',') {
      p_.eat();
      p_.skip_white_space();
    }
    return p_.fail_with(std::move(inside.reason));
  }

  // A value of another type where a record or a field was expected: it is read (so that its
  // own syntax faults come first) and named in the reason, placed after it. An array or an
  // object is named without being read.
  bool invalid_type(std::string_view expected) {
    const int c = p_.skip_white_space();
    if (c == '[')
      return p_.fail_with(json::invalid_type_reason(Value(json::Array{}), expected));
    if (c == '{')
      return p_.fail_with(json::invalid_type_reason(Value(json::Object{}), expected));
    Value received;
    if (!p_.parse_value(received))
      return false;
    return p_.fail_with(json::invalid_type_reason(received, expected));
  }

  // A field holding any JSON value; null leaves it absent.
  bool optional_value(std::optional<Value>& out) {
    Value value;
    if (!p_.parse_value(value))
      return false;
    out = unless_null(std::move(value));
    return true;
  }

  // The result: checked where it stands and kept as text; null leaves it absent.
  bool optional_result() {
    if (p_.skip_white_space() == 'n') {
      Value null;
      result_text.reset();
      return p_.parse_value(null);
    }
    ResultText text;
    text.begin = p_.offset();
    if (!ResultValue::read_text(p_, text.layout))
      return false;
    text.end = p_.offset();
    result_text = std::move(text);
    return true;
  }

  bool optional_error(std::optional<RpcError>& out) {
    if (p_.skip_white_space() == 'n') {
      Value null;
      out.reset();
      return p_.parse_value(null);
    }
    RpcError error;
    if (!record(error_name, &TextReader::error_members, &TextReader::error_elements, error))
      return false;
    out = std::move(error);
    return true;
  }

  bool code(std::int64_t& out) {
    const int c = p_.skip_white_space();
    if (c == -1)
      return p_.fail_at_peek(json::Syntax::EofWhileParsingValue);
    if (c != '-' && (c < '0' || c > '9'))
      return invalid_type(code_name);
    Value number;
    if (!p_.parse_value(number))
      return false;
    auto code = code_of(number);
    if (!code)
      return p_.fail_with(std::move(code.error()));
    out = *code;
    return true;
  }

  bool message(std::string& out) {
    const int c = p_.skip_white_space();
    if (c == -1)
      return p_.fail_at_peek(json::Syntax::EofWhileParsingValue);
    if (c != '"')
      return invalid_type(message_name);
    p_.eat();
    return p_.parse_string(out);
  }

  // Walks an object's members: `field` reads the value of a member it knows (after the colon)
  // and says whether it knew the key; other members are read over unjudged.
  template <class Field>
  Inside walk_members(Field field) {
    bool first = true;
    std::string key;
    for (;;) {
      const Parser::Step step = p_.object_step(first);
      if (step == Parser::Step::Fail)
        return Inside::positioned();
      if (step == Parser::Step::End)
        return Inside::done();
      key.clear();
      if (!p_.parse_key(key))
        return Inside::positioned();
      std::optional<Inside> known = field(key);
      if (!known) {
        if (!p_.parse_colon() || !p_.skip_value())
          return Inside::positioned();
      } else if (known->failed) {
        return std::move(*known);
      }
    }
  }

  // One known member: refused when it came before, else its colon and its value.
  template <class Read>
  Inside member(std::string_view key, bool& seen, Read read) {
    if (seen)
      return Inside::record_reason(json::duplicate_field_reason(key));
    seen = true;
    if (!p_.parse_colon() || !read())
      return Inside::positioned();
    return Inside::done();
  }

  // The next element of an array, if there is one (false); a failure is kept in `inside`.
  bool next_element(bool& first, Inside& inside) {
    const Parser::Step step = p_.array_step(first);
    if (step == Parser::Step::Fail)
      inside = Inside::positioned();
    return step == Parser::Step::Item;
  }

  Inside response_members(RpcResponse& out) {
    bool seen_result = false;
    bool seen_error = false;
    return walk_members([&](const std::string& key) -> std::optional<Inside> {
      if (key == "result")
        return member(key, seen_result, [&] { return optional_result(); });
      if (key == "error")
        return member(key, seen_error, [&] { return optional_error(out.error); });
      return std::nullopt;
    });
  }

  Inside response_elements(RpcResponse& out) {
    bool first = true;
    Inside inside;
    if (next_element(first, inside) && !optional_result())
      return Inside::positioned();
    if (!inside.failed && next_element(first, inside) && !optional_error(out.error))
      return Inside::positioned();
    return inside;
  }

  Inside error_members(RpcError& out) {
    bool seen_code = false;
    bool seen_message = false;
    bool seen_data = false;
    Inside inside = walk_members([&](const std::string& key) -> std::optional<Inside> {
      if (key == "code")
        return member(key, seen_code, [&] { return code(out.code); });
      if (key == "message")
        return member(key, seen_message, [&] { return message(out.message); });
      if (key == "data")
        return member(key, seen_data, [&] { return optional_value(out.data); });
      return std::nullopt;
    });
    if (!inside.failed && !seen_code)
      return Inside::record_reason(json::missing_field_reason("code"));
    return inside;
  }

  Inside error_elements(RpcError& out) {
    bool first = true;
    Inside inside;
    if (!next_element(first, inside)) {
      if (inside.failed)
        return inside;
      return Inside::record_reason(json::invalid_length_reason(0, error_length));
    }
    if (!code(out.code))
      return Inside::positioned();
    if (next_element(first, inside) && !message(out.message))
      return Inside::positioned();
    if (!inside.failed && next_element(first, inside) && !optional_value(out.data))
      return Inside::positioned();
    return inside;
  }

  Parser& p_;
};

// ---- Reading a reply from a value ----

// An array longer than the record has fields.
std::string too_long(std::size_t length) {
  return json::invalid_length_reason(length, "fewer elements in array");
}

std::expected<std::optional<RpcError>, std::string> optional_error_of(Value value) {
  if (value.is_null())
    return std::nullopt;
  auto error = RpcError::read_value(std::move(value));
  if (!error)
    return std::unexpected(std::move(error.error()));
  return std::optional<RpcError>(std::move(*error));
}

}  // namespace

std::expected<RpcError, std::string> RpcError::read_value(json::Value value) {
  RpcError out;
  if (json::Array* elements = value.if_array()) {
    if (elements->empty())
      return std::unexpected(json::invalid_length_reason(0, error_length));
    auto code = code_of((*elements)[0]);
    if (!code)
      return std::unexpected(std::move(code.error()));
    out.code = *code;
    if (elements->size() > 1) {
      auto message = message_of((*elements)[1]);
      if (!message)
        return std::unexpected(std::move(message.error()));
      out.message = std::move(*message);
    }
    if (elements->size() > 2)
      out.data = unless_null(std::move((*elements)[2]));
    if (elements->size() > 3)
      return std::unexpected(too_long(elements->size()));
    return out;
  }
  json::Object* members = value.if_object();
  if (!members)
    return std::unexpected(json::invalid_type_reason(value, error_name));
  // Members come in byte order of their keys: "code", "data", "message".
  bool seen_code = false;
  for (json::Member& m : *members) {
    if (m.key == "code") {
      auto code = code_of(m.value);
      if (!code)
        return std::unexpected(std::move(code.error()));
      out.code = *code;
      seen_code = true;
    } else if (m.key == "data") {
      out.data = unless_null(std::move(m.value));
    } else if (m.key == "message") {
      auto message = message_of(m.value);
      if (!message)
        return std::unexpected(std::move(message.error()));
      out.message = std::move(*message);
    }
  }
  if (!seen_code)
    return std::unexpected(json::missing_field_reason("code"));
  return out;
}

std::expected<RpcResponse, std::string> RpcResponse::read_value(json::Value value) {
  RpcResponse out;
  if (json::Array* elements = value.if_array()) {
    if (!elements->empty())
      out.result = unless_null(std::move((*elements)[0]));
    if (elements->size() > 1) {
      auto error = optional_error_of(std::move((*elements)[1]));
      if (!error)
        return std::unexpected(std::move(error.error()));
      out.error = std::move(*error);
    }
    if (elements->size() > 2)
      return std::unexpected(too_long(elements->size()));
    return out;
  }
  json::Object* members = value.if_object();
  if (!members)
    return std::unexpected(json::invalid_type_reason(value, response_name));
  if (json::Value* error = members->find("error")) {
    auto read = optional_error_of(std::move(*error));
    if (!read)
      return std::unexpected(std::move(read.error()));
    out.error = std::move(*read);
  }
  if (json::Value* result = members->find("result"))
    out.result = unless_null(std::move(*result));
  return out;
}

std::expected<ResultValue, RpcError> RpcResponse::into_result() && {
  if (error)
    return std::unexpected(std::move(*error));
  if (result)
    return std::move(*result);
  return ResultValue();
}

std::string ProtocolError::describe() const {
  std::string text = kind == Kind::Encode ? "failed to encode JSON-RPC request: "
                                          : "failed to parse JSON-RPC response: ";
  text += reason;
  return text;
}

namespace {

// A request line up to its params: {"id":..,"jsonrpc":"2.0","method":..,"params":
std::string request_line_start(std::int64_t id, std::string_view method, std::size_t room) {
  // Room for the writer's steps too, which want 256 bytes free: one allocation per line.
  std::string line;
  line.reserve(64 + 256 + method.size() + room);
  line += R"({"id":)";
  char digits[24];
  line.append(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
  line += R"(,"jsonrpc":"2.0","method":)";
  json::write_string(method, line);
  line += R"(,"params":)";
  return line;
}

}  // namespace

std::expected<std::string, ProtocolError> encode_request(std::int64_t id, std::string_view method,
                                                         json::Value params) {
  // The members in byte order of their keys, written as they come.
  std::string line = request_line_start(id, method, 0);
  json::write_compact(params, line);
  line += "}\n";
  return line;
}

std::string encode_auth_request(std::int64_t id, std::string_view token) {
  std::string line = request_line_start(id, "bridge.auth", 16 + token.size());
  line += R"({"token":)";
  json::write_string(token, line);
  line += "}}\n";
  return line;
}

std::expected<RpcResponse, ProtocolError> decode_response(std::string line) {
  const std::string_view text = json::trim_trailing_white_space(line);
  Parser parser(text);
  RpcResponse response;
  TextReader reader(parser);
  if (!reader.response(response) || !parser.finish())
    return std::unexpected(ProtocolError{ProtocolError::Kind::Decode, parser.error().describe()});
  if (auto& result = reader.result_text)
    response.result.emplace(std::move(line), result->begin, result->end, std::move(result->layout));
  return response;
}

std::expected<json::Value, std::string> read_line_value(std::string_view line) {
  auto value = json::read_value(json::trim_trailing_white_space(line));
  if (!value)
    return std::unexpected(value.error().describe());
  return std::move(*value);
}

}  // namespace korvane::bridge
