/*
 * Runs the built shim end to end and checks what a user would see: exit code, both output streams
 * and the debug log. Tests install a copy of the shim, mostly write a script beside it, and
 * compare the RunResult with lines the helper prints. The debug log is read back through text_of,
 * which checks and strips the timestamp so that the rest can be compared exactly. Six log lines
 * make up a debug run: start, working folder, arguments, PATH, command and outcome.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "shim_fixture.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace korvane::shim::test {
namespace {

using Strings = std::vector<std::string>;

const std::vector<std::string> kEchoArguments = {"args %*"};

// "[a]" lines, as the helper prints the arguments it received.
Strings bracketed_lines(const Strings& arguments) {
  // Used for the wanted output, so that an empty argument still shows as "[]".
  Strings lines;
  for (const std::string& argument : arguments)
    lines.push_back("[" + argument + "]");
  return lines;
}

Strings concat(Strings first, const Strings& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The text of a debug line after its "YYYY/MM/DD HH:MM:SS " prefix.
std::string text_of(const std::string& line) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::smatch match;
  // A missing prefix fails the test but returns the line whole, so later checks can still show it.
  if (!std::regex_search(line, match, prefix)) {
    ADD_FAILURE() << "no date and time prefix: " << line;
    return line;
  }
  return match.suffix();
}

// The error line of a script that ended with 3; Windows adds the code in hexadecimal.
const std::regex& exit_status_3() {
  // The hexadecimal part is optional, so one pattern serves both platforms.
  static const std::regex pattern(R"(^run error: exit status 3( \(0x00000003\))?$)");
  return pattern;
}

Strings texts_of(const Strings& lines) {
  // Every line given here must carry a prefix; the second half of a message split by a line break
  // would fail the test.
  Strings texts;
  for (const std::string& line : lines)
    texts.push_back(text_of(line));
  return texts;
}

TEST_F(ShimTest, ScriptGetsEveryArgumentAsGiven) {
  const fs::path shim = install("php.exe");
  write_script("php.cmd", kEchoArguments);
  // The upper-case "--KORVANE-DEBUG" must arrive like any other argument, as the debug flag is
  // matched by exact case.
  Strings arguments = {"plain",      "",       "a b",         "  lead",  "tab\there",
                       "say \"hi\"", "\"",     "back\\slash", "trail\\", "spaced trail\\",
                       "a\\\"b",     "a&calc", "x|y",         "<in",     ">out",
                       "a^b",        "(x)",    "!PATH!",      "a,b;c=d", "--KORVANE-DEBUG",
                       "héllo wörld"};
  // Wine's cmd.exe expands %NAME% once more inside a script's %*, which Windows' does not, so
  // there the percent sign is checked at the interpreter's own command line instead.
  if (!exit_codes_have_32_bits())
    arguments.insert(arguments.end(), {"%PATH%", "50%", "%%"});

  const RunResult result = run(shim, arguments);
  EXPECT_EQ(result.status, 0u);
  // The script prints its own path first, which proves that the right file ran, then the arguments
  // in order.
  EXPECT_EQ(result.out, concat({"script: " + script_path("php.cmd")}, bracketed_lines(arguments)));
  // The message is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(result.err.empty()) << result.err.front();
  EXPECT_FALSE(fs::exists(work.path() / "korvane-debug.log"));
}

TEST_F(ShimTest, ScriptIsNamedAfterTheExecutable) {
  for (const auto& [executable, script] : {std::pair{"php.exe", "php.cmd"},
                                           {"report.old.exe", "report.old.cmd"},
                                           {"noext", "noext.cmd"}}) {
    // All three pairs share one folder, so by the last round every script is present and a copy
    // must pick the one with its own name.
    write_script(script, kEchoArguments);
    const RunResult result = run(install(executable), {"-v"});
    EXPECT_EQ(result.status, 0u) << executable;
    EXPECT_EQ(result.out, (Strings{"script: " + script_path(script), "[-v]"})) << executable;
  }
}

TEST_F(ShimTest, ExitsWithTheScriptsExitCode) {
  // POSIX passes just the low eight bits of an exit code to the parent, where 256 would arrive as
  // 0; larger codes are therefore added only where all 32 bits survive. The last two exceed a
  // signed int, hence the unsigned type.
  std::vector<std::uint32_t> codes = {0, 3, 255};
  if (exit_codes_have_32_bits())
    codes.insert(codes.end(), {256, 2147483648u, 3221225477u /* access violation */});
  const fs::path shim = install("php.exe");
  for (const std::uint32_t code : codes) {
    write_script("php.cmd", {"exit " + std::to_string(code)});
    EXPECT_EQ(run(shim, {}).status, code);
  }
}

TEST_F(ShimTest, StandardStreamsReachTheScript) {
  const fs::path shim = install("php.exe");
  // The first step echoes a line of standard input to standard output, the second writes to
  // standard error, so one run covers all three streams.
  write_script("php.cmd", {"stdin", "stderr to standard error"});
  const RunResult result = run(shim, {}, RunOptions("typed line\n"));
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.out, (Strings{"script: " + script_path("php.cmd"), "stdin: typed line"}));
  EXPECT_EQ(result.err, (Strings{"to standard error"}));
}

TEST_F(ShimTest, MissingScriptEndsWithTheInterpretersOwnExitCode) {
  const fs::path shim = install("php.exe");
  const RunResult through_shim = run(shim, {"-v"});
  // The interpreter's code for a missing script is not written into the test. It is measured by
  // running the interpreter directly with the switches and arguments that the shim uses.
  const RunResult direct =
      run(interpreter.program, {"/e:ON", "/v:OFF", "/C", script_path("php.cmd"), "-v"});
  EXPECT_NE(direct.status, 0u);
  EXPECT_EQ(through_shim.status, direct.status);
  // The interpreter's report only, which names the script.
  ASSERT_EQ(through_shim.err.size(), 1u);
  EXPECT_NE(through_shim.err[0].find(script_path("php.cmd")), std::string::npos)
      << through_shim.err[0];
  EXPECT_TRUE(through_shim.out.empty());
}

TEST_F(ShimTest, InterpreterOnlyFromAbsoluteFoldersOfPath) {
  const fs::path shim = install("php.exe");
  write_script("php.cmd", kEchoArguments);
  // An interpreter in the current folder is not taken, whether PATH names it or not.
  fs::copy_file(interpreter.program, work.path() / "cmd.exe");
  fs::create_directory(work.path() / "sub");
  // Gives the relative PATH entry "sub" a working interpreter to find, so the refusal cannot come
  // from its absence.
  fs::copy_file(interpreter.program, work.path() / "sub" / "cmd.exe");
#ifdef _WIN32
  // Three kinds of relative entry: the dot, an empty entry, which by custom also means the current
  // folder, and a plain name.
  const std::string relative = ".;;sub";
#else
  const std::string relative = ".::sub";
#endif
  const korvane::test::TempDir empty;
  const std::string elsewhere = fs::path(empty.path()).make_preferred().string();
  // The empty string is a set value, so run passes an empty PATH instead of falling back to the
  // interpreter's.
  for (const std::string& search_path : {std::string(), relative, elsewhere}) {
    // The log is appended to, so without this the second round would find twelve lines instead of
    // six.
    fs::remove(work.path() / "korvane-debug.log");
    const RunResult result = run(shim, {"-v", "--korvane-debug"}, RunOptions("", search_path));
    EXPECT_EQ(result.status, 1u) << search_path;
    EXPECT_TRUE(result.out.empty()) << search_path;
    const Strings texts = texts_of(log_lines());
    ASSERT_EQ(texts.size(), 6u) << search_path;
    // With nothing found, the bare name stands where the interpreter's full path would be.
    EXPECT_EQ(texts[4], "command to run: cmd.exe [cmd.exe /e:ON /v:OFF /C " +
                            script_path("php.cmd") + " -v]");
    EXPECT_EQ(texts[5], "run error: cmd.exe was not found in any folder of PATH");
  }
}

TEST_F(ShimTest, InterpreterThatCannotStartGivesStatusOne) {
  const fs::path shim = install("php.exe");
  write_script("php.cmd", kEchoArguments);
  korvane::test::TempDir broken;
  {
    // The block closes the file before the shim tries to start it; a file still open for writing
    // can be refused for that reason alone.
    std::ofstream file(broken.path() / "cmd.exe", std::ios::binary);
    file << "not a program\n";
  }
  // With the execute permission set, the start fails on the file's content and not on a missing
  // permission.
  fs::permissions(broken.path() / "cmd.exe", fs::perms::owner_all, fs::perm_options::add);
  const std::string folder = fs::path(broken.path()).make_preferred().string();
  const RunResult result = run(shim, {"--korvane-debug"}, RunOptions("", folder));
  EXPECT_EQ(result.status, 1u);
  EXPECT_TRUE(result.out.empty());
  const Strings texts = texts_of(log_lines());
  ASSERT_EQ(texts.size(), 6u);
  // rfind with position 0 matches at the start only, so this tests a prefix: the broken
  // interpreter was found by its full path and then failed to start.
  EXPECT_EQ(texts[4].rfind("command to run: " + folder, 0), 0u) << texts[4];
  static const std::regex start_error(
      R"(^run error: cannot start .*cmd\.exe: .+ \(os error \d+\)$)");
  EXPECT_TRUE(std::regex_match(texts[5], start_error)) << texts[5];
}

TEST_F(ShimTest, ArgumentThatCannotBePassedIsRefusedBeforeAnythingRuns) {
  const fs::path shim = install("php.exe");
  write_script("php.cmd", kEchoArguments);
  // Each bad text follows "ok", so the message must count from 1 and name argument 2. Line feed
  // and carriage return are refused alike.
  for (const char* bad : {"a\nb", "a\rb"}) {
    const RunResult result = run(shim, {"ok", bad});
    EXPECT_EQ(result.status, 1u);
    // The script's first act would be to print its path, so empty output shows that it did not
    // run.
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(result.err,
              (Strings{"shim: argument 2 for the script holds a line break, where cmd.exe would "
                       "end the command; nothing was run"}));
  }
}

TEST_F(ShimTest, DebugLogRecordsTheRunInOrderAndIsAppendedTo) {
  const fs::path shim = install("php.exe");
  write_script("php.cmd", kEchoArguments);
  {
    // Left in place to prove that a debug run appends and does not truncate.
    std::ofstream existing(work.path() / "korvane-debug.log", std::ios::binary);
    existing << "earlier line\n";
  }
#ifndef _WIN32
  ::umask(022);
#endif
  const RunResult ok = run(shim, {"-v", "--korvane-debug"});
  EXPECT_EQ(ok.status, 0u);
  // The flag is not passed on.
  EXPECT_EQ(ok.out, (Strings{"script: " + script_path("php.cmd"), "[-v]"}));
  EXPECT_TRUE(ok.err.empty());

  write_script("php.cmd", {"exit 3"});
  // The flag stands first and last here: every copy must be removed, wherever it is.
  const RunResult failed = run(shim, {"--korvane-debug", "-v", "--korvane-debug"});
  EXPECT_EQ(failed.status, 3u);

  const Strings lines = log_lines();
  // One earlier line and two runs of six lines; the slices below rely on this count.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "earlier line");
  const std::string folder = fs::canonical(work.path()).make_preferred().string();
  const std::string program = shim.string();
  const std::string command = "command to run: " + interpreter.program +
                              " [cmd.exe /e:ON /v:OFF /C " + script_path("php.cmd") + " -v]";
  // The fraction may have one to nine digits and must not end in zero: ".5" matches, ".50" does
  // not. A whole second has no fraction at all.
  const std::regex start(
      R"(^=== korvane shim debug run \[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{0,8}[1-9])?)"
      R"((Z|[+-]\d{2}:\d{2})\] ===$)");
  const Strings first(lines.begin() + 1, lines.begin() + 7);
  const Strings second(lines.begin() + 7, lines.end());
  // Kept in named variables because the loop below takes their addresses.
  const Strings first_texts = texts_of(first);
  const Strings second_texts = texts_of(second);
  for (const Strings* texts : {&first_texts, &second_texts}) {
    EXPECT_TRUE(std::regex_match((*texts)[0], start)) << (*texts)[0];
    EXPECT_EQ((*texts)[1], "working folder: " + folder);
    EXPECT_EQ((*texts)[3], "PATH: " + interpreter.search_path);
    EXPECT_EQ((*texts)[4], command);
  }
  // This line shows the command line before the flag is removed, unlike the command line to run.
  EXPECT_EQ(first_texts[2], "arguments as received: [" + program + " -v --korvane-debug]");
  EXPECT_EQ(first_texts[5], "=== debug run ended successfully ===");
  EXPECT_EQ(second_texts[2],
            "arguments as received: [" + program + " --korvane-debug -v --korvane-debug]");
  EXPECT_TRUE(std::regex_match(second_texts[5], exit_status_3())) << second_texts[5];
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat((work.path() / "korvane-debug.log").c_str(), &info), 0);
  // The file existed already; a new one gets read-write for the owner, read-only for others.
  fs::remove(work.path() / "korvane-debug.log");
  // The child inherits the umask 022 set above, so a file created with 0666 ends as 0644.
  run(shim, {"--korvane-debug"});
  ASSERT_EQ(::stat((work.path() / "korvane-debug.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
#endif
}

TEST_F(ShimTest, UnopenableDebugLogSendsTheLaterLinesToStandardError) {
  const fs::path shim = install("php.exe");
  // A folder in the log file's place cannot be opened for writing, not even by root.
  fs::create_directory(work.path() / "korvane-debug.log");
  // Both outcomes are tried, since the closing line differs while the script's output and exit
  // code must stay untouched by the failed log.
  for (const std::uint32_t code : {0u, 3u}) {
    write_script("php.cmd", {"args %*", "exit " + std::to_string(code)});
    const RunResult result = run(shim, {"--korvane-debug", "a b"});
    EXPECT_EQ(result.status, code);
    EXPECT_EQ(result.out, (Strings{"script: " + script_path("php.cmd"), "[a b]"}));
    const Strings texts = texts_of(result.err);
    // Of the six lines of a debug run, the command and the outcome reach standard error.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "command to run: " + interpreter.program + " [cmd.exe /e:ON /v:OFF /C " +
                            script_path("php.cmd") + " a b]");
    if (code == 0)
      EXPECT_EQ(texts[1], "=== debug run ended successfully ===");
    else
      EXPECT_TRUE(std::regex_match(texts[1], exit_status_3())) << texts[1];
  }
}

TEST_F(ShimTest, RefusalWithDebugIsLoggedAndShownOnce) {
  const fs::path shim = install("php.exe");
  write_script("php.cmd", kEchoArguments);
  const std::string message =
      "argument 1 for the script holds a line break, where cmd.exe would end the command; "
      "nothing was run";
  // With a usable log the user sees the "shim: " message once, and the log gets the same text as
  // "run error: ".
  const RunResult logged = run(shim, {"a\nb", "--korvane-debug"});
  EXPECT_EQ(logged.status, 1u);
  EXPECT_EQ(logged.err, (Strings{"shim: " + message}));
  const Strings lines = log_lines();
  ASSERT_FALSE(lines.empty());
  // Only the last line is examined: the logged argument holds a line break, so part of it starts a
  // line without a prefix and texts_of would fail.
  EXPECT_EQ(text_of(lines.back()), "run error: " + message);

  fs::remove(work.path() / "korvane-debug.log");
  // A folder in the log's place sends the log lines to standard error, where the "run error: "
  // line then takes the place of the "shim: " one.
  fs::create_directory(work.path() / "korvane-debug.log");
  const RunResult unlogged = run(shim, {"a\nb", "--korvane-debug"});
  EXPECT_EQ(unlogged.status, 1u);
  ASSERT_FALSE(unlogged.err.empty());
  EXPECT_EQ(text_of(unlogged.err.back()), "run error: " + message);
  EXPECT_EQ(unlogged.err.size(), 3u);  // line 6 is split by the line break, then line 7
}

}  // namespace
}  // namespace korvane::shim::test
