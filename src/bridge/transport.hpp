// The client end of one bridge connection: the application's pipe (a Unix domain socket in the
// POSIX layer), opened for reading and writing, with line framing on top. It knows nothing of
// JSON or requests. Dropping it closes the pipe; nothing is written on closing.
//
// Concurrency: a transport belongs to one coroutine, which alternates writing and reading. Its
// operations suspend while the pipe is not ready and never block the loop thread. A caller
// stops waiting for `receive_line` by cancelling it (its own cancellation, or cancel() when
// the reply deadline passes); a transport whose read was cancelled is not used again.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "platform/io_error.hpp"

namespace korvane::bridge {

using platform::IoError;

class PipeTransport {
 public:
  static constexpr std::size_t read_buffer_size = 8192;

  // Opens the pipe `endpoint` (`\\.\pipe\NAME`) for `executor`'s loop. Never waits: fails at
  // once, with no retry, when the pipe is missing, busy or refused, or when its server does not
  // run as our own user (the token must reach only the application). The cause is not kept.
  static std::optional<PipeTransport> open(const asio::any_io_executor& executor,
                                           std::string_view endpoint);

  PipeTransport(PipeTransport&&) noexcept;
  PipeTransport& operator=(PipeTransport&&) noexcept;
  ~PipeTransport();

  // Writes the whole line (its line feed included).
  asio::awaitable<std::expected<void, IoError>> send_line(std::string line);
  // Writes what the pipe takes of `bytes` at once, without waiting, and returns how much that
  // was (nothing where the platform writes only asynchronously); a failure is the error
  // send_line would give.
  std::size_t write_now(std::string_view bytes, std::optional<IoError>& error);
  // The next line with its line feed (and any carriage return before it); a last line without
  // one at the end of the stream; nothing at the end of the stream. The application closing
  // its end is the end of the stream, also when the system reports it as a broken pipe (or, on
  // a socket, a reset connection). A line that is not UTF-8 fails with
  // "stream did not contain valid UTF-8". Lines have no length limit.
  asio::awaitable<std::expected<std::optional<std::string>, IoError>> receive_line();
  // Ends the wait of a receive_line under way, which fails with the system's operation-aborted
  // error (aborted() tells it apart), as does every later one. Not for a transport that is to
  // be used again.
  void cancel();
  [[nodiscard]] static bool aborted(const IoError& error) noexcept;

  struct Impl;  // the platform's stream with the read buffer (transport_stream.hpp)
  explicit PipeTransport(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::bridge
