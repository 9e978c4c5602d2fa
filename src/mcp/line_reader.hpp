// Reads the connection's input on one dedicated blocking thread (8 KiB reads) and hands whole
// lines to the serving loop. Blocking reads work alike for pipes, files and consoles.
//
// Concurrency: `try_next` is called by one consumer (the serving loop) at a time; whenever a
// line or the end arrives, the reader calls the waker given at construction, from its own
// thread. At most `capacity` lines wait; a full queue stops the reading thread until the
// consumer takes one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mcp/transport.hpp"

namespace korvane::mcp {

// The end of input: cleanly (no error) or because reading failed.
struct EndOfInput {
  std::optional<std::string> error;
};

using InputItem = std::variant<std::string, EndOfInput>;

class LineReader {
 public:
  static constexpr std::size_t read_size = 8 * 1024;
  static constexpr std::size_t capacity = 16;

  LineReader(std::unique_ptr<ByteSource> source, std::function<void()> waker);
  // Stops handing over lines. The reading thread is not waited for: it may sit in a read
  // that only the end of input finishes, and it owns everything it still touches.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line or the end of input, or nothing when none has arrived yet.
  std::optional<InputItem> try_next();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvane::mcp
