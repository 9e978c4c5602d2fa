// The inside of the fake application, shared by its platform files: the record of what the
// connections received, and the running of a script over one connection's stream (a Unix
// domain socket or a Windows pipe instance).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "support/fake_korvane.hpp"

namespace korvane::test::fake {

inline constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// What the connections received; written on the fake's thread, read by the test's.
class Record {
 public:
  explicit Record(FakeOptions options);
  [[nodiscard]] const FakeOptions& options() const { return options_; }
  [[nodiscard]] const FakeScript& script_for(std::size_t connection) const;

  // A new connection's number; nothing when `instances` connections are being served already.
  std::optional<std::size_t> open();
  void line(std::size_t connection, std::string line);
  // Something that went against the script (`connection`) or broke the serving (none).
  void problem(std::optional<std::size_t> connection, std::string text);
  void closed(std::size_t connection);

  [[nodiscard]] std::vector<std::vector<std::string>> received() const;
  [[nodiscard]] std::size_t connections() const;
  [[nodiscard]] std::vector<std::string> problems() const;
  bool wait_until_closed(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void report(FakeEvent event) const;

  FakeOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::vector<std::string>> received_;
  std::vector<std::string> problems_;
  std::size_t active_ = 0;
  std::size_t ended_ = 0;
};

// The completion of a coroutine the fake spawned: an exception becomes a problem.
inline auto report_exception(Record* record) {
  return [record](std::exception_ptr failure) {
    if (failure)
      record->problem(std::nullopt, "a coroutine of the fake ended with an exception");
  };
}

// Per platform: starts serving the endpoint of `record`'s options on `io` (which the caller
// then runs). What it returns keeps the pipe served until it is dropped, before `io` is.
// Throws std::runtime_error when the pipe cannot be served.
std::shared_ptr<void> start_serving(asio::io_context& io, Record& record);

// Whether `line` is a "bridge.auth" request with `token`.
[[nodiscard]] bool token_accepted(std::string_view line, std::string_view token);
// The problem of a line that is not the one the script expected.
[[nodiscard]] std::string mismatch(std::string_view expected, std::string_view received);

// One connection's lines.
template <class Stream>
class LineSource {
 public:
  explicit LineSource(Stream& stream) : stream_(stream) {}

  // The next line with its line feed; at the end of the stream the fragment left, then nothing.
  asio::awaitable<std::optional<std::string>> next() {
    for (;;) {
      const auto feed = pending_.find('\n');
      if (feed != std::string::npos) {
        std::string line = pending_.substr(0, feed + 1);
        pending_.erase(0, feed + 1);
        co_return line;
      }
      if (ended_) {
        if (pending_.empty())
          co_return std::nullopt;
        co_return std::exchange(pending_, std::string());
      }
      const auto into = asio::buffer(chunk_);
      auto [error, count] = co_await stream_.async_read_some(into, as_tuple);
      if (error || count == 0)
        ended_ = true;  // not read again: Asio would wait for a socket at its end forever
      else
        pending_.append(chunk_.data(), count);
    }
  }

 private:
  Stream& stream_;
  std::string pending_;
  bool ended_ = false;
  std::array<char, 64 * 1024> chunk_;
};

// Writes `bytes` `repeat` times, in pieces of about 64 KiB; false when the client has gone.
template <class Stream>
asio::awaitable<bool> send_repeated(Stream& stream, const std::string& bytes, std::size_t repeat) {
  if (bytes.empty())
    co_return true;
  const std::size_t per_piece = std::min(repeat, std::max<std::size_t>(1, 65536 / bytes.size()));
  std::string piece;
  piece.reserve(per_piece * bytes.size());
  for (std::size_t i = 0; i < per_piece; ++i)
    piece += bytes;
  for (std::size_t left = repeat; left > 0;) {
    const std::size_t now = std::min(left, per_piece);
    const auto from = asio::buffer(piece.data(), now * bytes.size());
    auto [error, written] = co_await asio::async_write(stream, from, as_tuple);
    if (error)
      co_return false;
    left -= now;
  }
  co_return true;
}

// Runs the script of the next connection over `stream`; when the script leaves the
// connection open, records what else comes until the client closes.
template <class Stream>
asio::awaitable<void> serve_connection(Stream stream, Record* record) {
  LineSource<Stream> lines(stream);
  const std::optional<std::size_t> connection = record->open();
  if (!connection) {
    // Busy: take the first request so that closing drops nothing unread, and answer nothing.
    (void)co_await lines.next();
    co_return;
  }
  const std::size_t n = *connection;
  bool open = true;
  for (const FakeStep& step : record->script_for(n)) {
    if (step.kind == FakeStep::Kind::Read || step.kind == FakeStep::Kind::Authenticate) {
      std::optional<std::string> line = co_await lines.next();
      if (!line) {
        open = false;
        break;
      }
      record->line(n, *line);
      if (step.kind == FakeStep::Kind::Read && step.expected && *line != *step.expected)
        record->problem(n, mismatch(*step.expected, *line));
      if (step.kind == FakeStep::Kind::Authenticate) {
        const bool accepted = token_accepted(*line, step.bytes);
        const std::string answer = accepted ? result_line(1, R"({"ok":true})")
                                            : error_line(1, -32001, "invalid bridge token");
        open = co_await send_repeated(stream, answer, 1) && accepted;
      }
    } else if (step.kind == FakeStep::Kind::Send) {
      open = co_await send_repeated(stream, step.bytes, step.repeat);
    } else if (step.kind == FakeStep::Kind::Delay) {
      asio::steady_timer timer(stream.get_executor(), step.delay);
      (void)co_await timer.async_wait(as_tuple);
    } else {
      open = false;
    }
    if (!open)
      break;
  }
  while (open) {
    std::optional<std::string> line = co_await lines.next();
    if (!line)
      break;
    record->line(n, *std::move(line));
  }
  asio::error_code ignored;
  stream.close(ignored);
  record->closed(n);
}

}  // namespace korvane::test::fake
