#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/os_error.hpp"
#include "support/process.hpp"
#include "support/process_state.hpp"

extern char** environ;

namespace korvane::test {
namespace {

using platform::os_error_text;

// Writing to a child that has already gone must fail with EPIPE, not end the test process.
// The child gets the default action back (see spawn).
void ignore_sigpipe_once() {
  // The static's initializer runs once, even when several threads spawn their first child
  // together.
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Our environment with the overrides and removals of `options`, as "NAME=VALUE" strings.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  // Removals come before overrides, so a name listed in both unset_env and set_env ends up set.
  // The map also leaves one entry for each name.
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos)
      vars[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& name : options.unset_env)
    vars.erase(name);
  for (const auto& entry : options.set_env) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos)
      continue;
    vars[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars)
    out.push_back(name + "=" + value);
  return out;
}

// Reads `fd` into `buffer` until the end of the stream; `gate`, when given, may hold it back
// between reads.
void drain(int fd, OutputBuffer& buffer, DrainGate* gate) {
  char chunk[65536];
  for (;;) {
    if (gate != nullptr)
      gate->wait_open();
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  buffer.finish();
}

// Owns the descriptors until take() hands one out and leaves -1 behind, so an early return from
// spawn closes whatever was not taken.
struct Pipes {
  int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // [stream][0 = read end, 1 = write end]
  ~Pipes() {
    for (auto& pair : fds) {
      for (int fd : pair) {
        if (fd >= 0)
          ::close(fd);
      }
    }
  }
  int take(int stream, int end) { return std::exchange(fds[stream][end], -1); }
};

// An exit code of 3 stays 3, while a child ended by SIGKILL (9) gives 128 + 9 = 137.
std::uint32_t decode_status(int status) {
  if (WIFEXITED(status))
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
  return 255;
}

}  // namespace

std::expected<Process, std::string> Process::spawn(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const SpawnOptions& options) {
  ignore_sigpipe_once();
  Pipes pipes;
  for (auto& pair : pipes.fds) {
    if (::pipe2(pair, O_CLOEXEC) != 0)
      return std::unexpected("pipe: " + os_error_text(errno));
  }
  if (options.stdio_socket) {
    // [0][0] and [1][1] become the child's end, [0][1] and [1][0] two handles of ours.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return std::unexpected("socketpair: " + os_error_text(errno));
    for (int stream : {0, 1}) {
      for (int end : {0, 1})
        ::close(pipes.take(stream, end));
    }
    pipes.fds[0][0] = pair[1];
    pipes.fds[1][1] = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 0);
    pipes.fds[0][1] = pair[0];
    pipes.fds[1][0] = ::fcntl(pair[0], F_DUPFD_CLOEXEC, 0);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.stdin_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, options.stdin_file.c_str(), O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, pipes.fds[0][0], 0);
  }
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[1][1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[2][1], 2);
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &no_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(options);
  std::vector<char*> envp;
  for (auto& entry : env_text)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0)
    return std::unexpected(program.string() + ": " + os_error_text(failed));

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->input = pipes.take(0, 1);
  if (options.stdio_socket)
    state->child_end = pipes.take(0, 0);
  state->output = pipes.take(1, 0);
  state->error = pipes.take(2, 0);
  state->out_drain = std::thread(drain, state->output, std::ref(state->out), &state->out_gate);
  state->err_drain = std::thread(drain, state->error, std::ref(state->err), nullptr);
  return Process(std::move(state));
}

Process::State::~State() {
  for (const int fd : {child_end, output, error}) {
    if (fd >= 0)
      ::close(fd);
  }
}

bool Process::output_full() const {
  if (state_->status)
    return false;  // the child has been waited for: its process id may be another's by now
  // A writing end of the same pipe, opened through the child's descriptor: a pipe offers no
  // room to write (POLLOUT) only while every one of its buffers is taken.
  const std::string path = "/proc/" + std::to_string(state_->pid) + "/fd/1";
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  pollfd room{fd, POLLOUT, 0};
  const int ready = ::poll(&room, 1, 0);
  ::close(fd);
  return ready == 0;
}

std::optional<bool> Process::input_left_non_blocking() const {
  return state_->child_end_non_blocking;
}

bool Process::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (state_->input < 0)
      return false;
    const ssize_t n = ::write(state_->input, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // A write may accept only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Process::close_input() {
  if (state_->input < 0)
    return;
  // A socket stays open while our reading handle lives: only a shutdown ends the child's input.
  (void)::shutdown(state_->input, SHUT_WR);
  ::close(std::exchange(state_->input, -1));
}

std::optional<std::uint32_t> Process::wait(std::chrono::milliseconds timeout) {
  if (state_->status)
    return state_->status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The pause doubles from 100 microseconds (200, 400, up to 6400) and then stays at 10000, so a
  // short-lived child is noticed quickly and a long wait costs little.
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(state_->pid, &status, WNOHANG);
    if (done == state_->pid) {
      state_->status = decode_status(status);
      if (state_->child_end >= 0) {
        // The non-blocking flag belongs to the open socket that the child shared, so our duplicate
        // still shows how the child left it. It has to be read before the close.
        const int flags = ::fcntl(state_->child_end, F_GETFL);
        state_->child_end_non_blocking = flags >= 0 && (flags & O_NONBLOCK) != 0;
        ::close(std::exchange(state_->child_end, -1));
      }
      return state_->status;
    }
    if (done < 0 && errno != EINTR) {
      state_->status = 255;  // not our child any more; nothing left to wait for
      return state_->status;
    }
    // Checked after waitpid, so a timeout of zero still polls once.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

void Process::kill() {
  // Once the child has been reaped, its pid may belong to another process, so no signal is sent
  // then.
  if (!state_->status)
    ::kill(state_->pid, SIGKILL);
}

}  // namespace korvane::test
