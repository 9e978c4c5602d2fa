// The operating-system facilities the shim needs: its own path, the current folder, the
// search path, the debug log file, standard error, the local time and the child process.
// Windows has the real ones; the POSIX layer stands in for them so the shim runs and is
// tested on Linux, where an executable named cmd.exe on PATH plays the command interpreter.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_time.hpp"
#include "native.hpp"

namespace korvane::shim::platform {

inline constexpr NativeChar kPathSeparator =
#ifdef _WIN32
    L'\\';
#else
    '/';
#endif

// The full path of the running executable, or the error's text.
[[nodiscard]] std::expected<NativeString, std::string> executable_path();

// The current working folder, when it can be determined.
[[nodiscard]] std::optional<NativeString> current_folder();

// The value of PATH, empty when it is not set.
[[nodiscard]] NativeString search_path();

// The first absolute folder of `search_path` that holds a program file `name`. Empty and
// relative entries, which would resolve against the current folder, are skipped.
[[nodiscard]] std::optional<NativeString> find_program(NativeStringView search_path,
                                                       NativeStringView name);

// A file opened for appending; it stays open until the process ends.
struct AppendFile {
  std::intptr_t handle;
};

// Opens `path` write-only for appending, creating it when missing (read-write for the owner,
// read-only for others). The handle is not inherited by child processes.
[[nodiscard]] std::optional<AppendFile> open_append(const NativeString& path);

// Writes all of `bytes` in one call where the system allows; errors are ignored.
void write(AppendFile file, std::string_view bytes);
void write_standard_error(std::string_view utf8);

[[nodiscard]] LocalTime local_now();

struct Child {
  NativeString program;            // full path of the program file
  std::vector<NativeString> argv;  // the argument list, program name first (POSIX)
  NativeString command_line;       // the same list as one command line (Windows)
};

struct ChildEnd {
  std::uint32_t exit_code;  // the full 32-bit code on Windows
  std::string text;         // names the exit status; empty for 0
};

// Starts the child with our standard streams, environment and current folder and waits for
// it to end; the error's text when it cannot be started or waited for.
[[nodiscard]] std::expected<ChildEnd, std::string> run(const Child& child);

}  // namespace korvane::shim::platform
