#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "log/stderr.hpp"

namespace korvane::log {

void prepare_stderr(bool) noexcept {
  // A write to a pipe whose reader has gone must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
}

void write_stderr(std::string_view line) noexcept {
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0 && errno == EINTR)
      continue;
    // Standard error may share its open file with a non-blocking standard input (a socket on
    // both): wait until it takes the line.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{STDERR_FILENO, POLLOUT, 0};
      (void)::poll(&ready, 1, -1);
      continue;
    }
    if (written <= 0)
      return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace korvane::log
