// Splits a byte stream into the lines of the MCP standard-input framing: lines end at each line
// feed and have no length limit; a carriage return before the line feed and a UTF-8 byte order
// mark at the start are removed, and empty lines are left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mcp {

class LineSplitter {
 public:
  // Appends `bytes` and moves every line completed by them to the end of `lines`.
  void feed(std::string_view bytes, std::vector<std::string>& lines);

  // At the end of input: the last line, when it lacks its line feed, still counts as a line.
  void finish(std::vector<std::string>& lines);

 private:
  std::string partial_;
};

// Strips the framing of one line (its line feed already gone): one carriage return at the end,
// then a byte order mark at the start. Returns false when the line is empty and is skipped.
bool unframe_line(std::string& line);

}  // namespace korvane::mcp
