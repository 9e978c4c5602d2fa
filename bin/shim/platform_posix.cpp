/*
 * Implements the platform functions with POSIX calls, reading the executable's path from /proc and
 * starting the child with posix_spawn. Lookups that need a buffer start small and double it until
 * the answer fits. Failures come back as an empty optional or as text made by os_error_text, while
 * failed writes are dropped. The child is started from its program path and argv; its command_line
 * is not used here.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.hpp"

extern char** environ;

namespace korvane::shim {

// Native strings are bytes here and are copied without a check, so bytes that are not UTF-8 reach
// the log unchanged.
std::string to_utf8(NativeStringView text) {
  return std::string(text);
}

namespace platform {

namespace {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Carries on after a partial write and retries one interrupted by a signal. Any other error, or a
// write of zero bytes, drops the rest without a report.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::expected<NativeString, std::string> executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return std::unexpected(os_error_text(errno));
    // readlink cuts a long path silently and adds no NUL. A result that fills the buffer may
    // therefore be cut, so it is read again with twice the room.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<NativeString> current_folder() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // getcwd ends the path with a NUL; the string is shortened to it so that the unused zero
      // bytes don't become part of the path.
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    // ERANGE means the buffer was too small; any other error would come again however large it
    // grew.
    if (errno != ERANGE)
      return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

NativeString search_path() {
  const char* value = std::getenv("PATH");
  // A std::string must not be built from a null pointer, hence the empty text for an unset PATH.
  return value != nullptr ? value : "";
}

std::optional<NativeString> find_program(NativeStringView search_path, NativeStringView name) {
  while (true) {
    // With no colon left, end is npos and substr takes the whole remainder, so the last entry is
    // tried before the loop gives up. For bin:/usr/bin, bin is skipped and /usr/bin is searched.
    const auto end = search_path.find(':');
    const NativeStringView folder = search_path.substr(0, end);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate(folder);
      if (candidate.back() != '/')
        candidate += '/';
      candidate += name;
      struct stat info {};
      // Folders usually carry execute permission too, so access alone would accept a folder of
      // that name. stat follows symbolic links, so a link to a program counts.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == NativeStringView::npos)
      return std::nullopt;
    search_path.remove_prefix(end + 1);
  }
}

std::optional<AppendFile> open_append(const NativeString& path) {
  // O_APPEND moves each write to the current end of the file, even when other processes write to
  // it. O_CLOEXEC closes the descriptor in the started child, and the umask may narrow the 0644.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::nullopt;
  return AppendFile{fd};
}

void write(AppendFile file, std::string_view bytes) {
  write_all(static_cast<int>(file.handle), bytes);
}

void write_standard_error(std::string_view utf8) {
  write_all(STDERR_FILENO, utf8);
}

LocalTime local_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0, and tm_gmtoff is in seconds east of UTC: 3600
  // becomes 60 minutes.
  return LocalTime{.year = local.tm_year + 1900,
                   .month = local.tm_mon + 1,
                   .day = local.tm_mday,
                   .hour = local.tm_hour,
                   .minute = local.tm_min,
                   .second = local.tm_sec,
                   .nanosecond = static_cast<std::uint32_t>(now.tv_nsec),
                   .utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60)};
}

std::expected<ChildEnd, std::string> run(const Child& child) {
  // Holds pointers into the strings of child, not copies, so child must stay unchanged until
  // posix_spawn returns. The list has to end with a null pointer.
  std::vector<char*> argv;
  argv.reserve(child.argv.size() + 1);
  for (const NativeString& argument : child.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // Without file actions the child keeps our descriptors 0, 1 and 2 as they are.
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not consulted. It takes the program
  // as a path and does not search PATH.
  const int error =
      ::posix_spawn(&pid, child.program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0)
    return std::unexpected("cannot start " + child.program + ": " + os_error_text(error));

  int status = 0;
  // A signal handled by the shim can interrupt the wait; giving up then would lose the child's
  // exit status.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected("cannot wait for " + child.program + ": " + os_error_text(errno));
  }
  if (WIFEXITED(status)) {
    const auto code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    return ChildEnd{code, code == 0 ? std::string() : "exit status " + std::to_string(code)};
  }
  // With no options waitpid reports only children that have ended, so one that did not exit was
  // killed by a signal. As in shells, 128 is added: signal 15 gives 143.
  const int signal = WTERMSIG(status);
  return ChildEnd{static_cast<std::uint32_t>(128 + signal),
                  "terminated by signal " + std::to_string(signal)};
}

}  // namespace platform
}  // namespace korvane::shim
