#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "mcp/transport.hpp"
#include "platform/os_error.hpp"

namespace korvane::mcp {

namespace {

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

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

class FileSink final : public OutputSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  std::expected<void, std::string> write(std::string_view bytes) override {
    return write_all(fd_, bytes);
  }

 private:
  int fd_;
};

}  // namespace

StandardStreams standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  return {std::make_unique<FileSource>(STDIN_FILENO), std::make_unique<FileSink>(STDOUT_FILENO)};
}

void write_standard_output(std::string_view bytes) noexcept {
  (void)write_all(STDOUT_FILENO, bytes);
}

void write_standard_error(std::string_view bytes) noexcept {
  (void)write_all(STDERR_FILENO, bytes);
}

}  // namespace korvane::mcp
