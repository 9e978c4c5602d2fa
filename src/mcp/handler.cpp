#include "mcp/handler.hpp"

#include "json/writer.hpp"

namespace korvane::mcp {

std::string InitializeResult::to_json() const {
  std::string out = R"({"protocolVersion":)";
  json::write_string(protocol_version, out);
  out += R"(,"capabilities":)";
  // Already JSON text, so it goes in raw; write_string would turn the object into a quoted string.
  out += capabilities_json;
  out += R"(,"serverInfo":{"name":)";
  json::write_string(server_name, out);
  out += R"(,"version":)";
  json::write_string(server_version, out);
  out += R"(},"instructions":)";
  json::write_string(instructions, out);
  out += '}';
  return out;
}

std::string result_json(const ServerResult& result) {
  if (const auto* init = std::get_if<InitializeResult>(&result))
    return init->to_json();
  return std::get<JsonText>(result).text;
}

std::string result_json(ServerResult&& result) {
  if (auto* text = std::get_if<JsonText>(&result))
    return std::move(text->text);
  return std::get<InitializeResult>(result).to_json();
}

}  // namespace korvane::mcp
