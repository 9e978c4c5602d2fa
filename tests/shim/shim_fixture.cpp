/*
 * Implements the steps of a shim test: put a copy of the shim and a script in one folder, run the
 * copy in the separate working folder, and collect its exit code, output and debug log. Output and
 * log both pass through split_lines, so tests compare lines whatever the platform's line ends are.
 */
#include "shim_fixture.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/process.hpp"

namespace korvane::shim::test {

namespace {
// Applies separately to reading output, reading errors and waiting for the end, so one run can
// take longer than this in all.
constexpr std::chrono::seconds kDeadline{60};
}

fs::path helper_program() {
  return korvane::test::built_file(SHIM_HELPER_PATH);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A final line end adds no empty line, but empty lines between others are kept: "a\r\n\r\nb"
  // gives "a", "" and "b".
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

fs::path ShimTest::install(const std::string& name) const {
  const fs::path target = folder / name;
  // copy_file fails if the target exists, so a test can install a name once.
  fs::copy_file(korvane::test::built_file(SHIM_PATH), target);
  return target;
}

void ShimTest::write_script(const std::string& name, const std::vector<std::string>& steps) const {
  // Opening replaces earlier content, so a test can rewrite its script between runs. Binary mode
  // keeps the line ends that script_text chose.
  std::ofstream file(folder / name, std::ios::binary);
  file << script_text(steps);
}

std::string ShimTest::script_path(const std::string& name) const {
  // Just the folder is made canonical, since canonical fails on a missing path and a test may ask
  // for a script it never wrote.
  return (fs::canonical(folder) / name).make_preferred().string();
}

RunResult ShimTest::run(const fs::path& program, const std::vector<std::string>& args,
                        const RunOptions& options) const {
  korvane::test::SpawnOptions spawn;
  spawn.working_dir = work.path();
  spawn.set_env.push_back("PATH=" + options.search_path.value_or(interpreter.search_path));
  auto process = korvane::test::Process::spawn(program, args, spawn);
  if (!process) {
    ADD_FAILURE() << "cannot start " << program << ": " << process.error();
    return {};
  }
  process->write(options.input);
  // Without this, a script reading to the end of its input would wait until the deadline.
  process->close_input();
  RunResult result;
  result.out = split_lines(process->read_all_output(kDeadline));
  result.err = split_lines(process->read_all_error(kDeadline));
  const auto status = process->wait(kDeadline);
  EXPECT_TRUE(status.has_value()) << program << " did not end";
  result.status = status.value_or(0xFFFFFFFF);
  return result;
}

std::vector<std::string> ShimTest::log_lines() const {
  std::ifstream file(work.path() / "korvane-debug.log", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return split_lines(text.str());
}

}  // namespace korvane::shim::test
