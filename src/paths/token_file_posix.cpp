/*
 * Reads a whole file into memory with POSIX calls, returning the complete content or an error text
 * but never a partial read, and gives paths as text for the log.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "paths/token_file.hpp"
#include "platform/os_error.hpp"

namespace korvane::paths {

std::expected<std::string, std::string> read_shared(const std::filesystem::path& file) {
  // Non-blocking, so that a FIFO put in the file's place cannot stall the loop on opening.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::unexpected(platform::last_os_error_text());
  std::string content;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      content.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved first, because close may overwrite errno before the text is made. EINTR does not get
      // here: the loop reads again and keeps what it has.
      const int error = errno;
      ::close(fd);
      return std::unexpected(platform::os_error_text(error));
    }
  }
  ::close(fd);
  return content;
}

std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace korvane::paths
