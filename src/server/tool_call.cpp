/*
 * Renders a tool result either as a JSON value or directly as text, where the hand-written pieces
 * fix the member order.
 */
#include "server/tool_call.hpp"

#include "json/writer.hpp"

namespace korvane::server {

json::Value CallToolResult::to_json() const {
  json::Object item{{"type", "text"}, {"text", text}};
  return json::Object{{"content", json::Array{json::Value(std::move(item))}},
                      {"isError", is_error}};
}

std::string CallToolResult::to_wire_json() const {
  std::string out = R"({"content":[{"type":"text","text":)";
  // The pieces around it hold no quotes for the text; write_string supplies them.
  json::write_string(text, out);
  out += R"(}],"isError":)";
  out += is_error ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace korvane::server
