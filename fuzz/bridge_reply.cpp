// Reads arbitrary bytes as a bridge reply line both ways the connection does: in one pass over
// the text (a plain request's reply), and as a JSON value turned into a reply afterwards (a
// streamed request's lines). Where both read, they must agree, down to the indented text of
// the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/error.hpp"
#include "bridge/protocol.hpp"

using korvane::bridge::BridgeError;
using korvane::bridge::RpcResponse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  auto from_text = korvane::bridge::decode_response(std::string(line));
  if (!from_text)
    (void)BridgeError::protocol(from_text.error().describe()).user_message();

  auto value = korvane::bridge::read_line_value(line);
  if (!value) {
    (void)BridgeError::protocol(value.error()).user_message();
    return 0;
  }
  auto from_value = RpcResponse::read_value(std::move(*value));
  if (from_text && from_value && !(*from_text == *from_value))
    std::abort();
  if (from_value) {
    auto result = std::move(*from_value).into_result();
    if (!result) {
      (void)BridgeError::from_rpc(std::move(result.error())).user_message();
    } else if (from_text) {
      // A result written out from the reply's text is the one written from its value.
      auto text_result = std::move(*from_text).into_result();
      std::string from_line;
      std::string from_tree;
      std::move(*text_result).write_indented_escaped(from_line);
      std::move(*result).write_indented_escaped(from_tree);
      if (from_line != from_tree)
        std::abort();
    }
  }
  return 0;
}
