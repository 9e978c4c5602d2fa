// A child process with pipes on its three standard streams, for tests that drive a real
// program as its user would: write lines, read lines with a deadline, close input, collect
// the exit status. Output is drained in the background, so a chatty child never blocks, unless
// a test pauses the draining of standard output to play a client that stops reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::test {

struct SpawnOptions {
  // "NAME=VALUE" entries set (or override) variables of the inherited environment;
  // "NAME=" sets a variable to the empty string.
  std::vector<std::string> set_env;
  // Names removed from the inherited environment.
  std::vector<std::string> unset_env;
  // The child's working folder; empty keeps ours.
  std::filesystem::path working_dir;
  // Standard input read from this file instead of a pipe; write() then has nowhere to go.
  std::filesystem::path stdin_file;
  // POSIX: standard input and output are both the child's end of one socket pair; write() and
  // read_line() use ours, close_input() shuts down our sending side.
  bool stdio_socket = false;
};

class Process {
 public:
  // Starts `program` with `args` (not including the program name itself, which is passed as
  // argv[0]/the first word of the command line).
  static std::expected<Process, std::string> spawn(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const SpawnOptions& options = {});

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();  // kills a child still running and closes every pipe

  // Writes bytes to the child's standard input; false when the pipe is closed or broken.
  bool write(std::string_view bytes);
  bool write_line(std::string_view line);  // `line` and a line feed
  void close_input();
  // Whether the child's standard input (its end of the socket pair of `stdio_socket`) was left
  // in non-blocking mode when it exited; nothing without a socket pair, or before the exit.
  [[nodiscard]] std::optional<bool> input_left_non_blocking() const;

  // The next line of standard output / standard error without its line feed, or nothing when
  // the stream ended or the deadline passed first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  std::optional<std::string> read_error_line(std::chrono::milliseconds timeout);

  // Waits until that output stream has ended (or the deadline) and returns what is left unread.
  std::string read_all_output(std::chrono::milliseconds timeout);
  std::string read_all_error(std::chrono::milliseconds timeout);

  // Stops draining standard output until resume_output(): once a read already under way has
  // finished, nothing more is taken from the pipe, so it fills and the child's writes wait (or
  // fail with EAGAIN). Lines drained before stay readable.
  void pause_output();
  void resume_output();
  // Waits until the pipe of standard output is full, so that the child can write nothing more
  // to it before the output is resumed; false when the deadline passed first (or the child's
  // standard output is no pipe, or the child has exited).
  bool wait_until_output_full(std::chrono::milliseconds timeout);

  // The exit status (on Windows the full 32-bit exit code; on POSIX the exit code, or 128 +
  // the signal number), or nothing when the child is still running after the deadline.
  std::optional<std::uint32_t> wait(std::chrono::milliseconds timeout);
  void kill();

 private:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  // Whether the pipe of standard output has no room left for the child's next write.
  [[nodiscard]] bool output_full() const;
  std::unique_ptr<State> state_;
};

}  // namespace korvane::test
