// The byte streams under the MCP connection: where its input comes from and where its lines
// go. The connection takes both as constructor arguments, so tests feed a string and read the
// whole transcript; the process uses its standard input and output.
//
// Concurrency: a ByteSource is read by one dedicated thread only, with blocking reads. An
// OutputSink is written by whoever holds a finished message, always under the connection's
// one output lock, one whole line (with its line feed) per call; it needs no lock of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korvane::mcp {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Blocks until some bytes arrive; 0 at the end of input, or the error's text.
  virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes all of `bytes` and flushes them; on failure, the error's text.
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
};

struct StandardStreams {
  std::unique_ptr<ByteSource> input;
  std::unique_ptr<OutputSink> output;
};

// The process's standard input and output, read and written in binary (no line-ending
// translation). On POSIX this also ignores SIGPIPE, so a closed output is a write error and
// not the end of the process.
[[nodiscard]] StandardStreams standard_streams();

// Writes `bytes` to standard output / standard error in one piece, ignoring failures.
void write_standard_output(std::string_view bytes) noexcept;
void write_standard_error(std::string_view bytes) noexcept;

}  // namespace korvane::mcp
