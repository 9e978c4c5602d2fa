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
#include <string_view>
#include <system_error>
#include <tuple>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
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
  virtual std::size_t write_now(std::string_view bytes, std::optional<IoError>& error) = 0;
  virtual void cancel() = 0;
};

}  // namespace korvane::bridge

namespace korvane::bridge::detail {

using LineResult = PipeTransport::Impl::LineResult;
using SendResult = PipeTransport::Impl::SendResult;

// Bytes read from the pipe but not yet returned as part of a line. The first bytes of a line are
// awaited in a small buffer kept with the transport, so that a connection waiting for its
// reply holds no more than that (a thousand calls at once wait together); a line that fills it
// is read on into the 8192-byte buffer, taken from the heap for that line and given back once
// every byte has been handed out.
class ReadBuffer {
 public:
  static constexpr std::size_t first_read_size = 512;

  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  [[nodiscard]] bool empty() const noexcept { return begin_ == end_; }
  // Room to read into; only while empty. `line_started`: bytes of the line were read before.
  [[nodiscard]] asio::mutable_buffer space(bool line_started) {
    if (!line_started)
      return asio::buffer(first_, first_read_size);
    if (!large_)
      large_ = std::make_unique_for_overwrite<char[]>(PipeTransport::read_buffer_size);
    return asio::buffer(large_.get(), PipeTransport::read_buffer_size);
  }
  // Marks the first `count` bytes of what space() gave as read.
  void filled(const asio::mutable_buffer& space, std::size_t count) noexcept {
    bytes_ = static_cast<char*>(space.data());
    begin_ = 0;
    end_ = count;
    if (count == 0)
      large_.reset();
  }
  // Moves the buffered bytes up to and including the first line feed to the end of `line` and
  // returns true; without a line feed, moves all of them and returns false.
  bool move_line_into(std::string& line);

 private:
  char first_[first_read_size];
  std::unique_ptr<char[]> large_;
  char* bytes_ = first_;  // the buffer the bytes are in
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Per platform: true when a read failed because the application closed its end of the pipe,
// which is the end of the stream like a read of 0 bytes.
[[nodiscard]] bool closed_by_peer(const std::error_code& error) noexcept;
// The IoError of a failed operation: the system's text and code.
[[nodiscard]] IoError io_error_of(const std::error_code& error);

// Per platform, for the streams that can: writes what the stream takes of `bytes` at once,
// without waiting, and returns how much that was; the rest is left to async_write_some. This
// fallback writes nothing.
template <class Stream>
std::size_t write_at_once(Stream&, const char*, std::size_t, std::error_code&) {
  return 0;
}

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
        // Once the stream has ended it is not read again.
        if (ended_)
          break;
        if (cancelled_)
          co_return std::unexpected(io_error_of(asio::error::operation_aborted));
        // A read of what is there already completes at once; otherwise it waits for the
        // stream, which stays registered with the loop as it was when opened.
        const asio::mutable_buffer space = buffer_.space(!line.empty());
        const auto token = asio::experimental::as_tuple(asio::use_awaitable);
        auto [error, count] = co_await stream_.async_read_some(space, token);
        if (error && !closed_by_peer(error))
          co_return std::unexpected(io_error_of(error));
        if (error || count == 0) {
          ended_ = true;
          buffer_.filled(space, 0);
          break;
        }
        buffer_.filled(space, count);
      }
      if (buffer_.move_line_into(line))
        co_return checked_line(std::move(line));
    }
    // The end of the stream: a last line without a line feed, or nothing.
    if (line.empty())
      co_return std::optional<std::string>();
    co_return checked_line(std::move(line));
  }

  void cancel() override {
    cancelled_ = true;
    std::error_code ignored;
    stream_.cancel(ignored);
  }

  // One write after another until all is written; a write that takes nothing fails with
  // "write zero". Bytes written before a failure stay written.
  std::size_t write_now(std::string_view bytes, std::optional<IoError>& error) override {
    std::error_code failed;
    // Unqualified: a platform's own overload is found through the stream's type.
    const std::size_t written = write_at_once(stream_, bytes.data(), bytes.size(), failed);
    if (failed)
      error = io_error_of(failed);
    return written;
  }

  asio::awaitable<SendResult> send_line(std::string line) override {
    // What the stream takes at once needs no wait.
    std::optional<IoError> failed;
    std::size_t written = write_now(line, failed);
    if (failed)
      co_return std::unexpected(std::move(*failed));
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
  bool cancelled_ = false;
};

}  // namespace korvane::bridge::detail
