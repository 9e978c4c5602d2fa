/*
 * On POSIX a copy of the helper program named cmd.exe acts as the interpreter, and a script is
 * plain text with one helper command per line.
 */
#include "shim_fixture.hpp"

namespace korvane::shim::test {

Interpreter prepare_interpreter(const fs::path& tools) {
  const fs::path program = tools / "cmd.exe";
  fs::copy_file(helper_program(), program);
  // Canonical, so symbolic links in the temporary path do not upset text comparisons.
  const std::string folder = fs::canonical(tools).string();
  return {folder, folder + "/cmd.exe"};
}

std::string script_text(const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& step : steps)
    text += step + "\n";
  return text;
}

bool exit_codes_have_32_bits() {
  return false;
}

}  // namespace korvane::shim::test
