// Runs copies of the built shim the way users do: under the name of a script that lies beside
// it, in a working folder of its own, with the interpreter on PATH. On Windows the interpreter
// is the real cmd.exe; on POSIX the helper program stands in for it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/install_tree.hpp"

namespace korvane::shim::test {

namespace fs = std::filesystem;

// The interpreter the shim should find: the PATH value that leads to it and its path there.
struct Interpreter {
  std::string search_path;
  std::string program;
};

// Per platform: puts the interpreter where `tools` on PATH finds it (POSIX), or finds the
// system's own (Windows).
Interpreter prepare_interpreter(const fs::path& tools);

// Per platform: a script that runs each helper command of `steps` in turn ("%*" stands for the
// script's arguments), after printing "script: <its own full path>".
std::string script_text(const std::vector<std::string>& steps);

// Per platform: whether an exit code above 255 reaches the parent whole.
bool exit_codes_have_32_bits();

fs::path helper_program();

struct RunResult {
  std::uint32_t status = 0;
  std::vector<std::string> out;  // lines of standard output, without line ends
  std::vector<std::string> err;
};

struct RunOptions {
  RunOptions() = default;
  explicit RunOptions(std::string input, std::optional<std::string> search_path = {})
      : input(std::move(input)), search_path(std::move(search_path)) {}
  std::string input;                       // written to standard input, which is then closed
  std::optional<std::string> search_path;  // PATH for the shim; the interpreter's by default
};

class ShimTest : public ::testing::Test {
 protected:
  static fs::path make_folder(const fs::path& path) {
    fs::create_directory(path);
    return path;
  }

  // Copies the built shim into the script folder under `name`.
  fs::path install(const std::string& name) const;
  // Writes the script `name` into the script folder.
  void write_script(const std::string& name, const std::vector<std::string>& steps) const;
  // The path under which the shim finds `name` in the script folder.
  std::string script_path(const std::string& name) const;

  RunResult run(const fs::path& program, const std::vector<std::string>& args,
                const RunOptions& options = {}) const;
  std::vector<std::string> log_lines() const;  // lines of the debug log in the working folder

  korvane::test::TempDir scripts;
  // Where the shim copies and their scripts lie: a folder name that cmd.exe would misread
  // anywhere outside double quotes.
  fs::path folder = make_folder(scripts.path() / "my tools & (x86) a=b;c,d!");
  korvane::test::TempDir work;
  korvane::test::TempDir tools;
  Interpreter interpreter = prepare_interpreter(tools.path());
};

// Lines of `text` without their "\n" or "\r\n" ends.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace korvane::shim::test
