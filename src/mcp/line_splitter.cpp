/*
 * Cuts incoming blocks at line feeds and keeps the unfinished tail in `partial_` until a later
 * block or the end of input completes it.
 */
#include "mcp/line_splitter.hpp"

#include <cstring>

namespace korvane::mcp {

namespace {
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
}

bool unframe_line(std::string& line) {
  // The carriage return goes first, so a line of "\r" alone counts as empty.
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  if (line.empty())
    return false;
  if (line.starts_with(byte_order_mark))
    line.erase(0, byte_order_mark.size());
  return true;
}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (found == nullptr) {
      partial_.append(bytes);
      return;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    std::string line;
    // Feeding "ab" and then "c\nd" yields "abc" and leaves "d" waiting.
    if (partial_.empty()) {
      line.assign(bytes.substr(0, length));
    } else {
      partial_.append(bytes.substr(0, length));
      line = std::move(partial_);
      // A moved-from string has no guaranteed content, so it is emptied explicitly before reuse.
      partial_.clear();
    }
    bytes.remove_prefix(length + 1);
    if (unframe_line(line))
      lines.push_back(std::move(line));
  }
}

void LineSplitter::finish(std::vector<std::string>& lines) {
  std::string line = std::move(partial_);
  partial_.clear();
  if (unframe_line(line))
    lines.push_back(std::move(line));
}

}  // namespace korvane::mcp
