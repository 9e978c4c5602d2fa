// The line framing of the pipe transport, shared by the platform files: the read buffer and
// the read and write loops over an Asio stream (a Unix domain socket or a Windows pipe handle),
// behind the transport's Impl.
// Each platform tells which read failures mean that the application closed its end.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "bridge/transport.hpp"

namespace korvane::bridge {

// What a transport is on each platform: a stream and its read buffer behind the two line
// operations.
struct PipeTransport::Impl {
  using LineResult = std::expected<std::optional<std::string>, IoError>;
  using SendResult = std::expected<void, IoError>;

  virtual ~Impl() = default;
  virtual asio::awaitable<LineResult> receive_line() = 0;
  virtual asio::awaitable<SendResult> send_line(std::string line) = 0;
};

}  // namespace korvane::bridge

namespace korvane::bridge::detail {

using LineResult = PipeTransport::Impl::LineResult;
using SendResult = PipeTransport::Impl::SendResult;

// Bytes read from the pipe but not yet returned as part of a line. Its 8192 bytes are taken
// from the heap for a read and given back once every byte has been handed out, so that a
// connection that waits for its reply holds none (a thousand calls at once wait together).
class ReadBuffer {
 public:
  [[nodiscard]] bool empty() const noexcept { return begin_ == end_; }
  // The whole buffer, to read into; only while it is empty.
  [[nodiscard]] asio::mutable_buffer space() {
    if (!bytes_)
      bytes_ = std::make_unique_for_overwrite<char[]>(PipeTransport::read_buffer_size);
    return asio::buffer(bytes_.get(), PipeTransport::read_buffer_size);
  }
  // Marks the first `count` bytes of `space()` as read.
  void filled(std::size_t count) noexcept {
    begin_ = 0;
    end_ = count;
    if (count == 0)
      bytes_.reset();
  }
  // Moves the buffered bytes up to and including the first line feed to the end of `line` and
  // returns true; without a line feed, moves all of them and returns false.
  bool move_line_into(std::string& line);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Streams that can wait until they are readable (sockets) are read only then, so the buffer is
// not held while the application works on its reply. A Windows pipe handle reads overlapped
// into a buffer it is given up front.
template <class Stream>
concept WaitsUntilReadable = requires(Stream& stream) {
  stream.async_wait(Stream::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
};

// Per platform: true when a read failed because the application closed its end of the pipe,
// which is the end of the stream like a read of 0 bytes.
[[nodiscard]] bool closed_by_peer(const std::error_code& error) noexcept;
// The IoError of a failed operation: the system's text and code.
[[nodiscard]] IoError io_error_of(const std::error_code& error);

// A finished line: the line itself when it is UTF-8, the "invalid data" error otherwise.
[[nodiscard]] LineResult checked_line(std::string line);

// The transport over an Asio stream with async_read_some and async_write_some.
template <class Stream>
class StreamTransport final : public PipeTransport::Impl {
 public:
  explicit StreamTransport(Stream stream) : stream_(std::move(stream)) {}

  // Cancelling the operation cancels the pending read; the partial line is lost.
  asio::awaitable<LineResult> receive_line() override {
    std::string line;
    for (;;) {
      if (buffer_.empty()) {
        // Once the stream has ended it is not read again: Asio would wait for readiness that
        // a socket at its end never signals again.
        if (ended_)
          break;
        const auto token = asio::experimental::as_tuple(asio::use_awaitable);
        std::error_code error;
        std::size_t count = 0;
        if constexpr (WaitsUntilReadable<Stream>) {
          // Read at once when readable, within this turn of the loop: the buffer is taken and,
          // once its line is out, given back before any other connection takes one.
          auto [waited] = co_await stream_.async_wait(Stream::wait_read, token);
          if (waited)
            co_return std::unexpected(io_error_of(waited));
          // The stream is non-blocking (set when it was opened): a spurious wake reads nothing.
          count = stream_.read_some(buffer_.space(), error);
          if (error == asio::error::would_block || error == asio::error::try_again) {
            buffer_.filled(0);
            continue;
          }
        } else {
          std::tie(error, count) = co_await stream_.async_read_some(buffer_.space(), token);
        }
        if (error && !closed_by_peer(error))
          co_return std::unexpected(io_error_of(error));
        if (error || count == 0) {
          ended_ = true;
          break;
        }
        buffer_.filled(count);
      }
      if (buffer_.move_line_into(line))
        co_return checked_line(std::move(line));
    }
    // The end of the stream: a last line without a line feed, or nothing.
    if (line.empty())
      co_return std::optional<std::string>();
    co_return checked_line(std::move(line));
  }

  // One write after another until all is written; a write that takes nothing fails with
  // "write zero". Bytes written before a failure stay written.
  asio::awaitable<SendResult> send_line(std::string line) override {
    std::size_t written = 0;
    while (written < line.size()) {
      const auto from = asio::buffer(line.data() + written, line.size() - written);
      const auto token = asio::experimental::as_tuple(asio::use_awaitable);
      auto [error, count] = co_await stream_.async_write_some(from, token);
      if (error)
        co_return std::unexpected(io_error_of(error));
      if (count == 0)
        co_return std::unexpected(IoError::write_zero());
      written += count;
    }
    co_return SendResult();
  }

 private:
  Stream stream_;
  ReadBuffer buffer_;
  bool ended_ = false;
};

}  // namespace korvane::bridge::detail
