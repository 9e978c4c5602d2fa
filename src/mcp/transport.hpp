// The byte streams under the MCP connection: where its input comes from and where its lines
// go. The connection takes both as arguments, so tests feed a string and read the whole
// transcript; the process uses its standard input and output.
//
// Concurrency: everything runs on the connection's one event loop thread. An InputStream is
// read by one coroutine on that loop. A ByteSource is a blocking source (a terminal, a regular
// file, a Windows anonymous pipe, a test's string) that one reader thread of its own reads and
// hands to the loop, read by read (threaded_input). An OutputSink is written from the loop,
// whole lines (each with its line feed) per call, never part of one, and never makes the loop
// wait for a client that reads slowly: a write that cannot finish at once goes on in the
// background while the loop serves on.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace korvane::mcp {

// Bytes read with blocking reads, by a thread that does nothing else.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Blocks until some bytes arrive; 0 at the end of input, or the error's text.
  virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

// Bytes read asynchronously on the event loop.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Suspends until some bytes arrive; 0 at the end of input, or the error's text. Once
  // close() was called it completes (soon) with 0 and is not called again.
  virtual asio::awaitable<std::expected<std::size_t, std::string>> read_some(
      std::span<char> buffer) = 0;
  // Stops reading: a pending read_some ends, and no more input is taken.
  virtual void close() noexcept = 0;
};

class OutputSink {
 public:
  // Success, or the error's text.
  using Outcome = std::expected<void, std::string>;

  virtual ~OutputSink() = default;
  // Starts writing all of `bytes` (one or more whole lines). Returns the outcome when the
  // write is over at once; nothing when it goes on in the background, and then wait() yields
  // the outcome. `bytes` must stay valid and untouched until then, and write is not called
  // again before.
  virtual std::optional<Outcome> write(std::string_view bytes) = 0;
  // Completes the write under way.
  virtual asio::awaitable<Outcome> wait() = 0;
};

// Bytes written with blocking writes, by a thread that does nothing else.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Blocks until all of `bytes` are written; on failure, the error's text.
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
};

// Reads `source` on one reader thread of its own, which hands each read's bytes to the loop of
// `ex` in one post and reads ahead by a few reads at most. Fails, with the system's text, when
// the thread cannot be started.
[[nodiscard]] std::expected<std::unique_ptr<InputStream>, std::string> threaded_input(
    asio::any_io_executor ex, std::unique_ptr<ByteSource> source);

// Writes to `sink` on one writer thread of its own, which takes each write whole (a copy of its
// bytes) and posts the outcome to the loop of `ex`, so the loop never waits on a blocking
// write. Fails, with the system's text, when the thread cannot be started.
[[nodiscard]] std::expected<std::unique_ptr<OutputSink>, std::string> threaded_output(
    asio::any_io_executor ex, std::unique_ptr<ByteSink> sink);

struct StandardStreams {
  std::unique_ptr<InputStream> input;
  std::unique_ptr<OutputSink> output;
};

// The process's standard input and output, read and written in binary (no line-ending
// translation), for the loop of `ex`. On POSIX a pipe or socket on standard input is read on
// the loop itself, and one on standard output written without blocking it; anything else (a
// terminal, a regular file) is read by a reader thread and written with blocking writes. On
// Windows every kind is read by a reader thread and written by a writer thread. Fails, with
// the system's text, when a thread cannot be started. On POSIX this also ignores SIGPIPE, so a
// closed output is a write error and not the end of the process.
[[nodiscard]] std::expected<StandardStreams, std::string> standard_streams(
    asio::any_io_executor ex);

// Puts standard input and output back as they were found (in blocking mode), for whoever uses
// them after this process. Safe to call at any time, also when they were never changed.
void restore_standard_streams() noexcept;

// Writes `bytes` to standard output / standard error in one piece, ignoring failures.
void write_standard_output(std::string_view bytes) noexcept;
void write_standard_error(std::string_view bytes) noexcept;

}  // namespace korvane::mcp
