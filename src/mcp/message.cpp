#include "mcp/message.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "json/parser.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/unicode.hpp"

namespace korvane::mcp {

namespace {

using json::Object;
using json::Value;

// Matched by exact name. A faulty message under one of these names is reported, never skipped,
// whether or not it carries an id.
constexpr std::array<std::string_view, 9> standard_notifications = {
    "notifications/message",
    "notifications/progress",
    "notifications/cancelled",
    "notifications/initialized",
    "notifications/resources/updated",
    "notifications/roots/list_changed",
    "notifications/tools/list_changed",
    "notifications/prompts/list_changed",
    "notifications/resources/list_changed",
};

// Consulted by the drop rule for messages without an id: a faulty one that names a request method
// is reported instead of skipped. The params checks use their own table, params_rules.
constexpr std::array<std::string_view, 15> request_methods = {
    "ping",
    "initialize",
    "tools/call",
    "tools/list",
    "roots/list",
    "prompts/get",
    "prompts/list",
    "resources/list",
    "resources/read",
    "logging/setLevel",
    "resources/subscribe",
    "completion/complete",
    "resources/unsubscribe",
    "sampling/createMessage",
    "resources/templates/list",
};

// Null is not an id here; callers that tolerate a null id test for it beforehand.
bool is_id(const Value& v) {
  return v.is_integer() || v.is_string();
}

// Checks the members of one object against what the schema requires; the first fault wins.
class Members {
 public:
  // Keeps a reference to the object, which must outlive the checker. `path` is the prefix put
  // before member names in fault texts.
  Members(const Object& object, std::string path) : object_(object), path_(std::move(path)) {}

  // An empty text means no fault, so every fault that is set needs a non-empty description.
  bool ok() const { return fault_.empty(); }
  std::string take_fault() { return std::move(fault_); }

  // Returns the checker itself so that checks can be chained; after a fault the rest of the chain
  // does nothing.
  Members& required_string(std::string_view key) {
    return check(
        key, true, [](const Value& v) { return v.is_string(); }, "a string");
  }
  Members& optional_string(std::string_view key) {
    return check(
        key, false, [](const Value& v) { return v.is_string(); }, "a string");
  }
  Members& required_object(std::string_view key) {
    return check(
        key, true, [](const Value& v) { return v.is_object(); }, "an object");
  }
  Members& optional_object(std::string_view key) {
    return check(
        key, false, [](const Value& v) { return v.is_object(); }, "an object");
  }
  Members& required_number(std::string_view key) {
    return check(
        key, true, [](const Value& v) { return v.is_number(); }, "a number");
  }
  Members& optional_number(std::string_view key) {
    return check(
        key, false, [](const Value& v) { return v.is_number(); }, "a number");
  }
  Members& required_id(std::string_view key) {
    return check(key, true, is_id, "an integer or a string");
  }
  Members& optional_id(std::string_view key) {
    return check(key, false, is_id, "an integer or a string");
  }
  template <typename Pred>
  Members& required(std::string_view key, Pred pred, std::string_view expected) {
    return check(key, true, pred, expected);
  }
  template <typename Pred>
  Members& optional(std::string_view key, Pred pred, std::string_view expected) {
    return check(key, false, pred, expected);
  }

  // Checks a member object with `body`, when present (and not null).
  template <typename Body>
  Members& nested(std::string_view key, bool required, Body body) {
    // Keeps the first fault: a later check must not overwrite it.
    if (!ok())
      return *this;
    const Value* v = object_.find(key);
    // Null stands for absent only when the member is optional. A required member that is null
    // falls through to the type test and is reported as a wrong type, not as missing.
    if (v == nullptr || (!required && v->is_null())) {
      if (required)
        fault_ = "missing field `" + name(key) + "`";
      return *this;
    }
    if (!v->is_object()) {
      fault_ = "invalid type for `" + name(key) + "`: expected an object";
      return *this;
    }
    // The inner checker carries the longer path, so a client without a name is reported as missing
    // `params.clientInfo.name`.
    Members inner(v->as_object(), name(key));
    body(inner);
    // Passing the inner fault outwards also stops the outer chain.
    if (!inner.ok())
      fault_ = inner.take_fault();
    return *this;
  }

 private:
  template <typename Pred>
  Members& check(std::string_view key, bool required, Pred pred, std::string_view expected) {
    if (!ok())
      return *this;
    const Value* v = object_.find(key);
    // Optional members may be null, which counts as absent.
    if (v == nullptr || (!required && v->is_null())) {
      if (required)
        fault_ = "missing field `" + name(key) + "`";
      return *this;
    }
    // Reached only with a member that is present, so the predicate never has to deal with absence.
    if (!pred(*v))
      fault_ = "invalid type for `" + name(key) + "`: expected " + std::string(expected);
    return *this;
  }

  std::string name(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  const Object& object_;
  std::string path_;
  std::string fault_;
};

// "_meta", when present and not null, is an object; its members may hold any value. Whether a
// "progressToken" in it is one this server can echo is decided where progress is sent.
void check_meta(Members& m) {
  m.nested("_meta", false, [](Members&) {});
}

void check_cursor(Members& m) {
  check_meta(m);
  m.optional_string("cursor");
}

// The params of the task requests are their own record, without "_meta".
void check_task_id(Members& m) {
  m.required_string("taskId");
}

bool is_logging_level(const Value& v) {
  static constexpr std::array<std::string_view, 8> levels = {
      "debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};
  // Levels match exactly, in lower case: "warning" passes, while "Warning" and "warn" do not.
  const std::string* s = v.if_string();
  return s != nullptr && std::find(levels.begin(), levels.end(), *s) != levels.end();
}

bool is_string_map(const Value& v) {
  const Object* o = v.if_object();
  // An empty object passes, since all_of holds for an empty range.
  return o != nullptr && std::all_of(o->begin(), o->end(),
                                     [](const json::Member& m) { return m.value.is_string(); });
}

bool is_completion_ref(const Value& v) {
  const Object* o = v.if_object();
  if (o == nullptr)
    return false;
  const Value* type = o->find("type");
  if (type == nullptr || !type->is_string())
    return false;
  const std::string& t = type->as_string();
  // The type decides which other member must be a string: "ref/prompt" needs `name` and
  // "ref/resource" needs `uri`. Any other type is refused.
  const char* key = t == "ref/prompt" ? "name" : t == "ref/resource" ? "uri" : nullptr;
  if (key == nullptr)
    return false;
  const Value* field = o->find(key);
  return field != nullptr && field->is_string();
}

struct ParamsRule {
  std::string_view method;
  // When false, absent or null params are accepted without running `check`; params that are
  // present are checked either way.
  bool params_required;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*check)(Members&);
};

// What the schema asks of the params of each request and notification a client may send.
const std::array<ParamsRule, 21>& params_rules() {
  static const std::array<ParamsRule, 21> rules = {{
      {"ping", false, check_meta},
      {"initialize", true,
       [](Members& m) {
         check_meta(m);
         m.required_string("protocolVersion").required_object("capabilities");
         m.nested("clientInfo", true, [](Members& info) {
           info.required_string("name").required_string("version").optional_string("title");
         });
       }},
      {"tools/call", true,
       [](Members& m) {
         check_meta(m);
         m.required_string("name").optional_object("arguments").optional_object("task");
       }},
      {"tools/list", false, check_cursor},
      {"prompts/list", false, check_cursor},
      {"resources/list", false, check_cursor},
      {"resources/templates/list", false, check_cursor},
      {"tasks/list", false, check_cursor},
      {"prompts/get", true,
       [](Members& m) {
         check_meta(m);
         m.required_string("name").optional("arguments", is_string_map, "an object of strings");
       }},
      {"resources/read", true,
       [](Members& m) {
         check_meta(m);
         m.required_string("uri");
       }},
      {"resources/subscribe", true,
       [](Members& m) {
         check_meta(m);
         m.required_string("uri");
       }},
      {"resources/unsubscribe", true,
       [](Members& m) {
         check_meta(m);
         m.required_string("uri");
       }},
      {"logging/setLevel", true,
       [](Members& m) {
         check_meta(m);
         m.required("level", is_logging_level, "a logging level");
       }},
      {"completion/complete", true,
       [](Members& m) {
         check_meta(m);
         m.required("ref", is_completion_ref, "a prompt or resource reference");
         m.nested("argument", true, [](Members& argument) {
           argument.required_string("name").required_string("value");
         });
         m.optional_object("context");
       }},
      {"tasks/get", true, check_task_id},
      {"tasks/result", true, check_task_id},
      {"tasks/cancel", true, check_task_id},
      {"notifications/cancelled", true,
       [](Members& m) {
         check_meta(m);
         m.optional_id("requestId").optional_string("reason");
       }},
      {"notifications/progress", true,
       [](Members& m) {
         check_meta(m);
         m.required_id("progressToken").required_number("progress");
         m.optional_number("total").optional_string("message");
       }},
      {"notifications/initialized", false, check_meta},
      {"notifications/roots/list_changed", false, check_meta},
  }};
  return rules;
}

// The members of the message object that the decoder looks at, each as the line gave it last
// (of a key given twice the last value counts); absent when the line has no such key.
struct Envelope {
  std::optional<Value> jsonrpc;
  std::optional<Value> id;
  std::optional<Value> method;
  std::optional<Value> params;
  std::optional<Value> result;
  std::optional<Value> error;

  std::optional<Value>* slot(std::string_view key) {
    if (key == "jsonrpc")
      return &jsonrpc;
    if (key == "id")
      return &id;
    if (key == "method")
      return &method;
    if (key == "params")
      return &params;
    if (key == "result")
      return &result;
    if (key == "error")
      return &error;
    return nullptr;
  }
};

// Reads the message object, its '{' under the cursor, into `out` straight from the text: the
// members above become values; every other member is read in full all the same (never skipped,
// so its syntax faults count and its strings' encoding is checked) and dropped. The grammar
// steps are the plain reader's, so a syntax fault has the same reason and position.
bool read_envelope(json::Parser& p, Envelope& out) {
  if (!p.enter())
    return false;
  p.eat();
  bool first = true;
  std::string key;
  Value ignored;
  for (;;) {
    const json::Parser::Step step = p.object_step(first);
    if (step == json::Parser::Step::Fail)
      return false;
    if (step == json::Parser::Step::End)
      break;
    key.clear();
    if (!p.parse_key(key) || !p.parse_colon())
      return false;
    std::optional<Value>* slot = out.slot(key);
    if (!p.parse_value(slot != nullptr ? slot->emplace() : ignored))
      return false;
  }
  p.leave();
  p.eat();  // '}'
  return true;
}

// Takes the params out of a request or notification and checks them for known methods.
std::expected<std::optional<Object>, std::string> take_params(std::optional<Value>& slot,
                                                              std::string_view method,
                                                              bool is_request) {
  std::optional<Object> params;
  if (slot && !slot->is_null()) {
    if (!slot->is_object())
      return std::unexpected("invalid type for `params`: expected an object");
    params = std::move(*slot).as_object();
  }
  const auto& rules = params_rules();
  auto rule = std::find_if(rules.begin(), rules.end(),
                           [&](const ParamsRule& r) { return r.method == method; });
  // A request method used as a notification, or the reverse, is a custom message.
  if (rule == rules.end() || method.starts_with("notifications/") == is_request)
    return params;
  if (!params) {
    if (rule->params_required)
      return std::unexpected("missing field `params`");
    return params;
  }
  Members members(*params, "params");
  rule->check(members);
  if (!members.ok())
    return std::unexpected(members.take_fault());
  return params;
}

// The message the envelope holds, or the first fault. The members are judged in a fixed order
// whatever their order in the line. A fault leaves "id" and "method" in place for the drop rule.
std::expected<ClientMessage, std::string> decode_envelope(Envelope& e) {
  if (!e.jsonrpc)
    return std::unexpected("missing field `jsonrpc`");
  if (const std::string* version = e.jsonrpc->if_string(); version == nullptr || *version != "2.0")
    return std::unexpected("`jsonrpc` must be \"2.0\"");
  const Value* id = e.id ? &*e.id : nullptr;
  if (id != nullptr && !id->is_null() && !is_id(*id)) {
    return std::unexpected("invalid type for `id`: expected an integer or a string");
  }
  if (e.method) {
    if (!e.method->is_string())
      return std::unexpected("invalid type for `method`: expected a string");
    if (id != nullptr && id->is_null()) {
      return std::unexpected("invalid type for `id`: expected an integer or a string");
    }
    const bool is_request = id != nullptr;
    auto params = take_params(e.params, e.method->as_string(), is_request);
    if (!params)
      return std::unexpected(std::move(params.error()));
    if (is_request) {
      return ClientRequest{std::move(*e.id), std::move(*e.method).as_string(), std::move(*params)};
    }
    return ClientNotification{std::move(*e.method).as_string(), std::move(*params)};
  }
  if (e.result) {
    if (id == nullptr || id->is_null())
      return std::unexpected("missing field `id`");
    if (!e.result->is_object())
      return std::unexpected("invalid type for `result`: expected an object");
    return ClientResponse{std::move(*e.id), std::move(*e.result).as_object()};
  }
  if (e.error) {
    if (!e.error->is_object())
      return std::unexpected("invalid type for `error`: expected an object");
    Members members(e.error->as_object(), "error");
    members.required(
        "code",
        [](const Value& v) {
          if (const auto* u = v.if_unsigned())
            return *u <= std::numeric_limits<std::int32_t>::max();
          if (const auto* n = v.if_negative())
            return *n >= std::numeric_limits<std::int32_t>::min();
          return false;
        },
        "a 32-bit integer");
    members.required_string("message");
    if (!members.ok())
      return std::unexpected(members.take_fault());
    std::optional<RequestId> error_id;
    if (id != nullptr && !id->is_null())
      error_id = std::move(*e.id);
    return ClientError{std::move(error_id), std::move(*e.error).as_object()};
  }
  return std::unexpected("data did not match any variant of a JSON-RPC message");
}

// Of a line that does not decode: whether the drop rule skips it silently.
bool dropped(bool has_id, std::string_view method) {
  if (has_id)
    return method.starts_with("notifications/") && !is_standard_notification(method);
  return !is_request_method(method) && !is_standard_notification(method);
}

DecodeFailure parse_error(std::string reason, bool has_id = false) {
  return DecodeFailure{DecodeFailure::Outcome::ParseError, std::move(reason), {}, false, has_id};
}

}  // namespace

std::string id_text(const RequestId& id) {
  // A string id keeps its JSON quotes, so the number 7 and the string "7" give different texts.
  return json::to_compact(id);
}

bool is_standard_notification(std::string_view method) noexcept {
  return std::find(standard_notifications.begin(), standard_notifications.end(), method) !=
         standard_notifications.end();
}

bool is_request_method(std::string_view method) noexcept {
  return std::find(request_methods.begin(), request_methods.end(), method) != request_methods.end();
}

std::expected<ClientMessage, DecodeFailure> decode_line(std::string_view line) {
  json::Parser parser(line);
  Envelope envelope;
  const bool is_object = parser.skip_white_space() == '{';
  Value other;  // a line that is no object is read whole all the same, for its syntax faults
  const bool read =
      (is_object ? read_envelope(parser, envelope) : parser.parse_value(other)) && parser.finish();
  if (!read) {
    // A line that reads as JSON is valid UTF-8 (the reader checks every string), so the
    // encoding is looked at only here, where its fault comes before any other.
    if (!platform::is_valid_utf8(line)) {
      return std::unexpected(DecodeFailure{
          DecodeFailure::Outcome::ParseError, "stream did not contain valid UTF-8", {}, true});
    }
    return std::unexpected(parse_error(parser.error().describe()));
  }
  if (!is_object)
    return std::unexpected(parse_error("expected a JSON-RPC message object"));
  auto decoded = decode_envelope(envelope);
  if (decoded)
    return std::move(*decoded);
  const bool has_id = envelope.id.has_value();
  if (std::string* method = envelope.method ? envelope.method->if_string() : nullptr;
      method != nullptr && dropped(has_id, *method)) {
    return std::unexpected(DecodeFailure{DecodeFailure::Outcome::Skip, std::move(decoded.error()),
                                         std::move(*method), false, has_id});
  }
  return std::unexpected(parse_error(std::move(decoded.error()), has_id));
}

}  // namespace korvane::mcp
