/*
 * Builds each outgoing line by appending text to one string: a shared opening, the members in
 * fixed order, then the closing brace and line feed. Result text goes in unparsed, so it must
 * already be valid JSON without raw line feeds.
 */
#include "mcp/outgoing.hpp"

#include "json/writer.hpp"

namespace korvane::mcp {

namespace {
constexpr std::string_view envelope_start = R"({"jsonrpc":"2.0",)";
}

// Leaves out `logged_message`, so text meant for the log stays out of the client's line.
std::string error_json(const ErrorAnswer& error) {
  std::string out = R"({"code":)";
  out += std::to_string(error.code);
  out += R"(,"message":)";
  json::write_string(error.message, out);
  out += '}';
  return out;
}

std::string logged_error_json(const ErrorAnswer& error) {
  if (error.logged_message.empty())
    return error_json(error);
  return error_json({error.code, error.logged_message, {}});
}

namespace {
// {"jsonrpc":"2.0","id":...,"result": -- the part of an answer line before its result.
std::string response_head(const RequestId& id, std::size_t room) {
  std::string head(envelope_start);
  // The fixed text still to come takes 17 bytes, closing included, which leaves 15 for the id.
  head.reserve(head.size() + room + 32);
  head += R"("id":)";
  json::write_compact(id, head);
  head += R"(,"result":)";
  return head;
}
}  // namespace

std::string response_line(const RequestId& id, std::string_view result_json) {
  std::string out = response_head(id, result_json.size());
  out += result_json;
  out += "}\n";
  return out;
}

std::string response_line_from(const RequestId& id, std::string&& result_json) {
  const std::string head = response_head(id, 0);
  std::string out = std::move(result_json);
  // Growing once up front, with 2 bytes for the ending, keeps the insert and append below from
  // reallocating.
  out.reserve(head.size() + out.size() + 2);
  out.insert(0, head);
  out += "}\n";
  return out;
}

std::string error_line(const std::optional<RequestId>& id, const ErrorAnswer& error) {
  std::string out(envelope_start);
  if (id) {
    out += R"("id":)";
    json::write_compact(*id, out);
    // The comma goes with the id; without one, "error" directly follows the opening's own comma.
    out += ',';
  }
  out += R"("error":)";
  out += error_json(error);
  out += "}\n";
  return out;
}

std::string parse_error_line() {
  return error_line(std::nullopt, ErrorAnswer{-32700, "Parse error"});
}

std::string notification_line(std::string_view method, const json::Object& params) {
  std::string out(envelope_start);
  out += R"("method":)";
  json::write_string(method, out);
  out += R"(,"params":)";
  json::write_compact(json::Value(params), out);
  out += "}\n";
  return out;
}

}  // namespace korvane::mcp
