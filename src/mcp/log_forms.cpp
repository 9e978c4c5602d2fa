/*
 * Renders client messages and undecodable lines for the log with password values masked. Decoded
 * messages are rebuilt member by member, masking inside the params' "arguments". Raw lines are
 * parsed and masked at any depth, or scanned token by token when they are not valid JSON.
 */
#include "mcp/log_forms.hpp"

#include <cstring>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/context.hpp"

namespace korvane::mcp {

namespace {

using json::Object;
using json::Value;

const Value& mask_value() {
  // `secret_mask` includes its JSON quotes; they are cut off here because the writer adds its own.
  static const Value mask(std::string(secret_mask.substr(1, secret_mask.size() - 2)));
  return mask;
}

void mask_members(Object& object) {
  for (auto& member : object) {
    // Looks only at the object's own members; mask_everywhere is the form that descends.
    if (is_secret_argument(member.key))
      member.value = mask_value();
  }
}

// Masks secret members at any depth; returns whether one was found.
bool mask_everywhere(Value& value) {
  bool found = false;
  if (Object* o = value.if_object()) {
    for (auto& member : *o) {
      if (is_secret_argument(member.key)) {
        // The whole value is replaced whatever its type, so there is nothing left to descend into.
        member.value = mask_value();
        found = true;
      } else {
        // `|=` does not short-circuit, so the remaining members are still visited after a first
        // hit; `||` would leave later secrets unmasked.
        found |= mask_everywhere(member.value);
      }
    }
  } else if (json::Array* a = value.if_array()) {
    for (auto& element : *a)
      found |= mask_everywhere(element);
  }
  return found;
}

void write_params(const std::optional<Object>& params, std::string& out) {
  if (!params)
    return;
  out += R"(,"params":)";
  const Value* arguments = params->find("arguments");
  if (arguments == nullptr || !arguments->is_object()) {
    json::write_compact(Value(*params), out);
    return;
  }
  // Masking works on a copy because the message itself is still to be handled with its real
  // values.
  Value copy(*params);
  mask_members(copy.as_object().find("arguments")->as_object());
  json::write_compact(copy, out);
}

// Where the string literal starting at `at` (its opening quote) ends, one past its closing
// quote, or the end of the text when it is not closed.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // An escaped character is stepped over, so in the text "a\"b" with its quotes, the quote at
    // index 3 does not end the literal and the result is 6.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  // strchr also matches the terminating NUL of its set, so a NUL byte in the text has to be
  // excluded separately.
  while (i < text.size() && std::strchr(" \t\r\n", text[i]) != nullptr && text[i] != '\0')
    ++i;
  return i;
}

// Masks the values of secret keys in text that is not valid JSON, token by token.
std::string scrub_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    const std::size_t end = string_end(text, i);
    const std::string_view token = text.substr(i, end - i);
    out += token;
    i = end;
    // The size test covers a lone opening quote at the end of the text, which has no inner part to
    // compare.
    if (token.size() < 2 || !is_secret_argument(token.substr(1, token.size() - 2)))
      continue;
    // Only a string followed by a colon is a key; "password" standing as a value is copied like
    // any other token.
    std::size_t colon = skip_space(text, i);
    if (colon >= text.size() || text[colon] != ':')
      continue;
    out += text.substr(i, colon + 1 - i);
    std::size_t value = skip_space(text, colon + 1);
    out += text.substr(colon + 1, value - colon - 1);
    std::size_t value_end = value;
    if (value < text.size() && text[value] == '"') {
      value_end = string_end(text, value);
    } else {
      // An unquoted value such as a number runs up to the next separator: `"password": 123,`
      // becomes `"password": "***",`.
      while (value_end < text.size() && std::strchr(",}] \t", text[value_end]) == nullptr) {
        ++value_end;
      }
    }
    // When nothing follows the colon there is no value to hide, and no mask is invented.
    if (value_end > value)
      out += secret_mask;
    i = value_end;
  }
  return out;
}

}  // namespace

std::string logged_form(const ClientRequest& request) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  json::write_compact(request.id, out);
  out += R"(,"method":)";
  json::write_string(request.method, out);
  write_params(request.params, out);
  out += '}';
  return out;
}

std::string logged_form(const ClientMessage& message) {
  // std::visit needs a call operator for each alternative of ClientMessage, so a new message kind
  // needs one here too.
  struct Form {
    std::string operator()(const ClientRequest& r) const { return logged_form(r); }
    std::string operator()(const ClientNotification& n) const {
      std::string out = R"({"jsonrpc":"2.0","method":)";
      json::write_string(n.method, out);
      write_params(n.params, out);
      out += '}';
      return out;
    }
    std::string operator()(const ClientResponse& r) const {
      std::string out = R"({"jsonrpc":"2.0","id":)";
      json::write_compact(r.id, out);
      out += R"(,"result":)";
      json::write_compact(Value(r.result), out);
      out += '}';
      return out;
    }
    std::string operator()(const ClientError& e) const {
      std::string out = R"({"jsonrpc":"2.0",)";
      // An error may come without an id, and the member is then left out rather than written as
      // null.
      if (e.id) {
        out += R"("id":)";
        json::write_compact(*e.id, out);
        out += ',';
      }
      out += R"("error":)";
      json::write_compact(Value(e.error), out);
      out += '}';
      return out;
    }
  };
  return std::visit(Form{}, message);
}

std::string logged_line(std::string_view line) {
  // Cheap test first: most lines name no secret at all and are quoted unchanged.
  if (line.find("password") == std::string_view::npos &&
      line.find("\\u") == std::string_view::npos) {
    return std::string(line);
  }
  if (auto value = json::read_value(line)) {
    if (!mask_everywhere(*value))
      return std::string(line);
    // A masked line is written anew in compact form, so its spacing can differ from what was
    // received.
    return json::to_compact(*value);
  }
  return scrub_text(line);
}

}  // namespace korvane::mcp
