#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>

#include "mcp/transport.hpp"
#include "platform/os_error.hpp"

namespace korvane::mcp {

namespace {

// The file status flags standard input and output had before the loop took them over; -1
// while untouched.
int saved_input_flags = -1;
int saved_output_flags = -1;

bool is_pipe_or_socket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// `fd` as a descriptor of the loop, when it is a pipe or a socket; its file status flags as
// found go to `saved`. With `non_blocking`, it is made non-blocking here.
std::optional<asio::posix::stream_descriptor> loop_descriptor(asio::any_io_executor ex, int fd,
                                                              bool non_blocking, int& saved) {
  if (!is_pipe_or_socket(fd))
    return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0)
    return std::nullopt;
  asio::posix::stream_descriptor descriptor(ex);
  asio::error_code ec;
  descriptor.assign(fd, ec);
  if (ec || (non_blocking && (flags & O_NONBLOCK) == 0 &&
             ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
    (void)descriptor.release();
    return std::nullopt;
  }
  saved = flags;
  return descriptor;
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0)
        return static_cast<std::size_t>(n);
      if (errno != EINTR)
        return std::unexpected(platform::os_error_text(errno));
    }
  }

 private:
  int fd_;
};

// A pipe or socket on standard input, read on the loop without a thread of its own.
class DescriptorInput final : public InputStream {
 public:
  explicit DescriptorInput(asio::posix::stream_descriptor descriptor)
      : descriptor_(std::move(descriptor)) {}
  // Standard input stays open for whoever reads it after us; only our hold on it goes.
  ~DescriptorInput() override {
    close();
    (void)descriptor_.release();
    restore_standard_streams();
  }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(
      std::span<char> buffer) override {
    if (closed_)
      co_return std::size_t{0};
    auto [ec, n] =
        co_await descriptor_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                             asio::experimental::as_tuple(asio::use_awaitable));
    if (closed_ || ec == asio::error::eof || ec == asio::error::operation_aborted)
      co_return std::size_t{0};
    if (ec)
      co_return std::unexpected(platform::os_error_text(ec.value()));
    co_return n;
  }

  void close() noexcept override {
    if (closed_)
      return;
    closed_ = true;
    asio::error_code ignored;
    descriptor_.cancel(ignored);
  }

 private:
  asio::posix::stream_descriptor descriptor_;
  bool closed_ = false;
};

// Standard input as the loop's own descriptor, when it is a pipe or a socket. Terminals stay
// blocking (their mode is shared with the shell), and regular files cannot be watched.
std::unique_ptr<InputStream> descriptor_input(asio::any_io_executor ex) {
  auto descriptor = loop_descriptor(ex, STDIN_FILENO, false, saved_input_flags);
  if (!descriptor)
    return nullptr;
  return std::make_unique<DescriptorInput>(std::move(*descriptor));
}

// Writes all of `bytes`, blocking. A descriptor that shares its open file with a non-blocking
// standard input or output (a socket on both, standard error sent where standard output goes)
// may refuse for a moment: then it waits until it can write.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        (void)::poll(&ready, 1, -1);
        continue;
      }
      return std::unexpected(platform::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A terminal or a regular file on standard output, written with blocking writes.
class FileSink final : public OutputSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  std::optional<Outcome> write(std::string_view bytes) override { return write_all(fd_, bytes); }
  asio::awaitable<Outcome> wait() override { co_return Outcome{}; }

 private:
  int fd_;
};

// A pipe or socket on standard output, written without blocking: what the client does not take
// at once is written as it makes room, while the loop goes on.
class DescriptorOutput final : public OutputSink {
 public:
  explicit DescriptorOutput(asio::posix::stream_descriptor descriptor)
      : descriptor_(std::move(descriptor)) {}
  ~DescriptorOutput() override {
    asio::error_code ignored;
    descriptor_.cancel(ignored);
    (void)descriptor_.release();
    restore_standard_streams();
  }

  std::optional<Outcome> write(std::string_view bytes) override {
    pending_ = bytes;
    return write_pending();
  }

  asio::awaitable<Outcome> wait() override {
    for (;;) {
      auto [ec] =
          co_await descriptor_.async_wait(asio::posix::stream_descriptor::wait_write,
                                          asio::experimental::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted)
        co_return std::unexpected(std::string("the connection has ended"));
      if (ec)
        co_return std::unexpected(platform::os_error_text(ec.value()));
      if (auto outcome = write_pending())
        co_return std::move(*outcome);
    }
  }

 private:
  // Writes until everything went or the descriptor is full (then nothing).
  std::optional<Outcome> write_pending() {
    while (!pending_.empty()) {
      const ssize_t n = ::write(descriptor_.native_handle(), pending_.data(), pending_.size());
      if (n < 0) {
        if (errno == EINTR)
          continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          return std::nullopt;
        pending_ = {};
        return std::unexpected(platform::os_error_text(errno));
      }
      pending_.remove_prefix(static_cast<std::size_t>(n));
    }
    return Outcome{};
  }

  asio::posix::stream_descriptor descriptor_;
  std::string_view pending_;
};

// Standard output as the loop's own non-blocking descriptor, when it is a pipe or a socket.
std::unique_ptr<OutputSink> descriptor_output(asio::any_io_executor ex) {
  auto descriptor = loop_descriptor(ex, STDOUT_FILENO, true, saved_output_flags);
  if (!descriptor)
    return nullptr;
  return std::make_unique<DescriptorOutput>(std::move(*descriptor));
}

}  // namespace

std::expected<StandardStreams, std::string> standard_streams(asio::any_io_executor ex) {
  std::signal(SIGPIPE, SIG_IGN);
  StandardStreams streams;
  // Input first: when one socket is both, its flags are saved before output changes them.
  streams.input = descriptor_input(ex);
  if (!streams.input) {
    auto input = threaded_input(ex, std::make_unique<FileSource>(STDIN_FILENO));
    if (!input)
      return std::unexpected(std::move(input.error()));
    streams.input = std::move(*input);
  }
  streams.output = descriptor_output(ex);
  if (!streams.output)
    streams.output = std::make_unique<FileSink>(STDOUT_FILENO);
  return streams;
}

void restore_standard_streams() noexcept {
  if (saved_output_flags >= 0)
    (void)::fcntl(STDOUT_FILENO, F_SETFL, saved_output_flags);
  if (saved_input_flags >= 0)
    (void)::fcntl(STDIN_FILENO, F_SETFL, saved_input_flags);
}

void write_standard_output(std::string_view bytes) noexcept {
  (void)write_all(STDOUT_FILENO, bytes);
}

void write_standard_error(std::string_view bytes) noexcept {
  (void)write_all(STDERR_FILENO, bytes);
}

}  // namespace korvane::mcp
