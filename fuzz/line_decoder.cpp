// Feeds arbitrary bytes through the line framing and the message decoder, and the log form of
// whatever comes out, as the connection does with every line of its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/line_splitter.hpp"
#include "mcp/log_forms.hpp"
#include "mcp/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  korvane::mcp::LineSplitter splitter;
  std::vector<std::string> lines;
  splitter.feed(bytes, lines);
  splitter.finish(lines);
  for (const std::string& line : lines) {
    auto decoded = korvane::mcp::decode_line(line);
    if (decoded) {
      (void)korvane::mcp::logged_form(*decoded);
    } else if (!decoded.error().invalid_utf8) {
      (void)korvane::mcp::logged_line(line);
    }
  }
  return 0;
}
