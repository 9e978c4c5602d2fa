/*
 * Runs real child processes and checks what passes through their pipes, environment, working
 * folder and exit status. The tests launch a helper through start(), pick its behaviour with the
 * first argument, then read or wait under a deadline so that a stuck child fails the test instead
 * of hanging it. An empty optional can mean an ended stream or an expired deadline, so its meaning
 * depends on what the child was doing. Quoting is checked as text alone, and the install tree
 * tests use the same helper as the server to copy.
 */
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/command_line.hpp"
#include "support/install_tree.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace korvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path& child() {
  // Looked up on the first call and kept for the rest of the run.
  static const fs::path path = built_file(SUPPORT_CHILD_EXE);
  return path;
}

Process start(const std::vector<std::string>& args, const SpawnOptions& options = {}) {
  auto process = Process::spawn(child(), args, options);
  // Throwing fails the calling test with the system's text, where going on would dereference an
  // error.
  if (!process)
    throw std::runtime_error(process.error());
  return std::move(*process);
}

TEST(Process, EchoesLinesUntilInputCloses) {
  Process p = start({"echo"});
  ASSERT_TRUE(p.write_line("first"));
  EXPECT_EQ(p.read_line(10s), "first");
  ASSERT_TRUE(p.write("second\nthird\n"));
  EXPECT_EQ(p.read_line(10s), "second");
  EXPECT_EQ(p.read_line(10s), "third");
  // The helper leaves its read loop at the end of input, so without this call the wait below would
  // run into its deadline.
  p.close_input();
  EXPECT_EQ(p.wait(10s), 0u);
  EXPECT_EQ(p.read_line(1s), std::nullopt);
  EXPECT_EQ(p.read_all_error(10s), "eof\n");
  EXPECT_FALSE(p.write_line("after close"));
}

TEST(Process, ReportsTheExitStatus) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t status;
  };
  std::vector<Case> cases = {{{"exit", "0"}, 0}, {{"exit", "3"}, 3}, {{"exit", "255"}, 255}};
#ifdef _WIN32
  cases.push_back({{"exit", "3221225477"}, 0xC0000005u});  // the full 32 bits survive
#else
  // A child ended by a signal reports 128 plus the signal number, so SIGTERM (15) gives 143.
  cases.push_back({{"signal"}, 128 + 15});
#endif
  for (const auto& c : cases) {
    Process p = start(c.args);
    EXPECT_EQ(p.wait(10s), c.status) << c.args[0] << " " << c.status;
  }
}

TEST(Process, ArgumentsArriveExactly) {
  // Each value is something that quoting or splitting could alter: nothing at all, blanks, quotes,
  // backslashes before a quote or at the end, and UTF-8 beyond ASCII. None holds a newline, since
  // the helper prints one argument per line.
  const std::vector<std::string> args = {
      "plain",         "",
      "two words",     "tab\there",
      "quote\"inside", "\"quoted\"",
      "trailing\\",    "end \\",
      "back\\\\\"mix", "\\\\server\\share\\",
      "a\\\\b c\\\\",  "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
  };
  std::vector<std::string> command{"args"};
  command.insert(command.end(), args.begin(), args.end());
  Process p = start(command);
  for (const auto& arg : args)
    EXPECT_EQ(p.read_line(10s), "[" + arg + "]");
  EXPECT_EQ(p.read_line(10s), std::nullopt);
  EXPECT_EQ(p.wait(10s), 0u);
}

TEST(CommandLine, QuotesOnlyWhereNeededAndEscapesBackslashesBeforeQuotes) {
  // A backslash matters only before a quote. `dir\` needs no quotes and stays as it is, while `my
  // dir\` gets them, so its last backslash is doubled to keep the closing quote a quote. In
  // `a\\"b` the two backslashes become four and the inner quote adds one more, five in all.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"dir\\", "dir\\"},
      {"my dir\\", "\"my dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
  };
  for (const auto& [arg, quoted] : cases)
    EXPECT_EQ(quote_windows_argument(arg), quoted) << arg;
  EXPECT_EQ(windows_command_line("C:\\a b\\p.exe", {"x", ""}), "\"C:\\a b\\p.exe\" x \"\"");
}

// Sets or removes a variable of our own environment, which children inherit.
void set_own_env(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  // A null value removes the variable, as SetEnvironmentVariableA does in the other branch.
  value ? setenv(name, value, 1) : unsetenv(name);
#endif
}

TEST(Process, EnvironmentIsInheritedWithOverridesAndRemovals) {
  set_own_env("KORVANE_SUPPORT_KEPT", "kept");
  set_own_env("KORVANE_SUPPORT_GONE", "gone");
  set_own_env("KORVANE_SUPPORT_CHANGED", "old");
  SpawnOptions options;
  // An empty value still counts as set, and only the first "=" separates name from value, so the
  // last entry gives the value "a=b".
  options.set_env = {"KORVANE_SUPPORT_CHANGED=new",
                     "KORVANE_SUPPORT_EMPTY=", "KORVANE_SUPPORT_ADDED=a=b"};
  options.unset_env = {"KORVANE_SUPPORT_GONE"};
  Process p = start({"env", "KORVANE_SUPPORT_KEPT", "KORVANE_SUPPORT_GONE",
                     "KORVANE_SUPPORT_CHANGED", "KORVANE_SUPPORT_EMPTY", "KORVANE_SUPPORT_ADDED"},
                    options);
  EXPECT_EQ(p.read_all_output(10s),
            "KORVANE_SUPPORT_KEPT=kept\n"
            "KORVANE_SUPPORT_GONE unset\n"
            "KORVANE_SUPPORT_CHANGED=new\n"
            "KORVANE_SUPPORT_EMPTY=\n"
            "KORVANE_SUPPORT_ADDED=a=b\n");
  EXPECT_EQ(p.wait(10s), 0u);
  for (const char* name : {"KORVANE_SUPPORT_KEPT", "KORVANE_SUPPORT_CHANGED"}) {
    set_own_env(name, nullptr);
  }
}

TEST(Process, RunsInTheGivenWorkingFolder) {
  TempDir dir;
  SpawnOptions options;
  options.working_dir = dir.path();
  Process p = start({"cwd"}, options);
  const auto line = p.read_line(10s);
  ASSERT_TRUE(line.has_value());
  // Compares the folders themselves and not their spelling, as a temporary folder may be reached
  // through a symbolic link or a short name.
  EXPECT_TRUE(fs::equivalent(fs::path(*line), dir.path())) << *line;
  EXPECT_EQ(p.wait(10s), 0u);
}

TEST(Process, ChattyChildNeverBlocksOnFullPipes) {
  Process p = start({"flood", "5000"});
  EXPECT_EQ(p.wait(60s), 0u);  // 500 kB on each stream, with nobody reading yet
  // Each line is 99 letters and a newline, so 5000 of them make 500,000 bytes.
  EXPECT_EQ(p.read_all_output(10s).size(), 5000u * 100);
  EXPECT_EQ(p.read_all_error(10s).size(), 5000u * 100);
}

TEST(Process, LargeInputIsWrittenWhole) {
  Process p = start({"count"});
  // 50 << 20 is 52,428,800 bytes, far more than a pipe holds, so the write can finish only while
  // the child keeps reading.
  const std::string block(50u << 20, 'z');
  ASSERT_TRUE(p.write(block));
  p.close_input();
  EXPECT_EQ(p.read_line(60s), std::to_string(block.size()));
  EXPECT_EQ(p.wait(10s), 0u);
}

TEST(Process, DeadlinesExpireAndKillEndsTheChild) {
  Process p = start({"sleep"});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(p.read_line(100ms), std::nullopt);
  EXPECT_EQ(p.wait(100ms), std::nullopt);
  // The two deadlines add up to 200 ms. The bound is generous for slow machines but well below the
  // child's minute of sleep, so passing shows that neither call waited for the child to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  p.kill();
  const auto status = p.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0u);
  EXPECT_EQ(p.read_line(1s), std::nullopt);
}

TEST(Process, DestroyingARunningChildDoesNotHang) {
  const auto started = std::chrono::steady_clock::now();
  { Process p = start({"sleep"}); }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(Process, MissingProgramIsAnErrorWithTheOsText) {
  TempDir dir;
  // Spawned directly, because start() would turn the expected error into an exception.
  const auto p = Process::spawn(dir.path() / "no-such-program.exe", {});
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().find(" (os error "), std::string::npos) << p.error();
}

TEST(InstallTree, CopiedServerRunsFromItsOwnFolder) {
  InstallTree tree(child());
  EXPECT_EQ(tree.server(), tree.bin_dir() / child().filename());
  EXPECT_EQ(tree.bin_dir(), tree.root() / "Korvane" / "bin");
  EXPECT_TRUE(fs::is_directory(tree.tmp_dir()));
  auto p = Process::spawn(tree.server(), {"exit", "7"});
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->wait(10s), 7u);
}

TEST(InstallTree, TokenFileHoldsExactlyTheBytes) {
  InstallTree tree(child());
  // The length is given because the zero byte would end the literal early: three letters, CR, LF,
  // the zero and three more letters make 9.
  const std::string token("abc\r\n\0def", 9);
  tree.write_token(token);
  // Binary mode keeps Windows from turning CR LF into LF while reading.
  std::ifstream file(tree.token_file(), std::ios::binary);
  const std::string read{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(read, token);
}

TEST(InstallTree, EachTreeIsFreshAndRemovedAfterUse) {
  fs::path first_root;
  {
    InstallTree first(child());
    InstallTree second(child());
    // Copied out, since the path is needed after the tree is gone.
    first_root = first.root();
    EXPECT_NE(first.root(), second.root());
  }
  EXPECT_FALSE(fs::exists(first_root));
}

}  // namespace
}  // namespace korvane::test
