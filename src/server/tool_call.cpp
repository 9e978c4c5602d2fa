#include "server/tool_call.hpp"

#include <ostream>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace korvane::server {

namespace {

constexpr std::string_view wire_prefix = R"({"content":[{"type":"text","text":)";
// Left free behind a form's end: the answer's envelope goes around it in the same string.
constexpr std::size_t envelope_room = 256;

}  // namespace

CallToolResult::CallToolResult(std::string_view text, bool is_error)
    : wire_(wire_start(text.size() + 2)), is_error_(is_error) {
  json::write_string(text, wire_);
  wire_ = finish_wire(std::move(wire_), is_error);
}

std::string CallToolResult::wire_start(std::size_t size_hint) {
  std::string wire;
  wire.reserve(wire_prefix.size() + size_hint + 32 + envelope_room);
  wire += wire_prefix;
  return wire;
}

std::string CallToolResult::finish_wire(std::string wire, bool is_error) {
  wire += is_error ? R"(}],"isError":true})" : R"(}],"isError":false})";
  return wire;
}

std::string CallToolResult::text() const {
  // The string literal between the prefix and the closing part.
  const std::size_t begin = wire_prefix.size();
  const std::size_t end = wire_.rfind(R"(}],"isError":)");
  auto literal = json::read_value(std::string_view(wire_).substr(begin, end - begin));
  return literal && literal->is_string() ? std::move(*literal).as_string() : std::string();
}

std::ostream& operator<<(std::ostream& out, const CallToolResult& result) {
  return out << result.wire_;
}

}  // namespace korvane::server
