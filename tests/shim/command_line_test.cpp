/*
 * Pins the exact text of the command line that starts a script through cmd.exe, using the narrow
 * form for most cases so that they run on any platform. interpreter_arguments gives the plain
 * list, interpreter_command_line joins it with quoting or refuses it, and describe words a
 * refusal.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::shim {
namespace {

using Strings = std::vector<std::string>;

// A refusal fails the test here and yields a marker text, so the caller's comparison still prints
// something readable.
std::string line_for(std::string_view script, const Strings& arguments) {
  const auto line = interpreter_command_line<char>(script, arguments);
  EXPECT_TRUE(line.has_value());
  return line.value_or("<refused>");
}

TEST(InterpreterArguments, AreTheInterpreterSwitchesScriptAndArgumentsInOrder) {
  // This list is unquoted: the empty argument and "a b" pass through untouched.
  EXPECT_EQ(interpreter_arguments<char>("C:\\t\\php.cmd", Strings{"-v", "", "a b"}),
            (Strings{"cmd.exe", "/e:ON", "/v:OFF", "/C", "C:\\t\\php.cmd", "-v", "", "a b"}));
}

TEST(InterpreterCommandLine, QuotesOnlyWhatTheInterpreterWouldReadAsSyntax) {
  struct Case {
    Strings arguments;
    std::string tail;  // what follows the script path
  };
  const Case cases[] = {
      {{}, ""},
      {{"-v", "plain", "C:\\dir\\file.txt", "dir\\", "a.b-c_d/e:f@g#h$i*j?k+l~m'n`o[p]q{r}s"},
       " -v plain C:\\dir\\file.txt dir\\ a.b-c_d/e:f@g#h$i*j?k+l~m'n`o[p]q{r}s"},
      {{"héllo", "日本"}, " héllo 日本"},
      {{""}, " \"\""},
      {{"a b", "a\tb"}, " \"a b\" \"a\tb\""},
      // Every character that cmd.exe reads as syntax or splits arguments at.
      {{"a&calc", "x|y", "<in", ">out", "a^b", "(x)", "!x!", "a,b", "a;b", "a=b"},
       " \"a&calc\" \"x|y\" \"<in\" \">out\" \"a^b\" \"(x)\" \"!x!\" \"a,b\" \"a;b\" \"a=b\""},
      {{"a\x01z", "a\x1b[0m", "a\x7fz"}, " \"a\x01z\" \"a\x1b[0m\" \"a\x7fz\""},
      // Quotes are doubled, and so are the backslashes before a quote or the closing quote.
      {{"say \"hi\""}, " \"say \"\"hi\"\"\""},
      {{"\""}, " \"\"\"\""},
      {{"a\\\"b"}, " \"a\\\\\"\"b\""},
      {{"x y\\"}, " \"x y\\\\\""},
      {{"x y\\\\"}, " \"x y\\\\\\\\\""},
      {{"a\\b c"}, " \"a\\b c\""},
      {{"\" & calc & \""}, " \"\"\" & calc & \"\"\""},
      // No %NAME% can form: every percent sign gets an empty substring of CD before it.
      {{"%PATH%"}, " \"%%cd:~,%PATH%%cd:~,%\""},
      {{"50%"}, " \"50%%cd:~,%\""},
      {{"%%"}, " \"%%cd:~,%%%cd:~,%\""},
      {{"%cd:~,%"}, " \"%%cd:~,%cd:~,%%cd:~,%\""},
  };
  for (const Case& c : cases) {
    // cmd.exe strips the outermost quotes after /C, so the whole command gets an extra pair around
    // the quoted script path and the tail.
    EXPECT_EQ(line_for("C:\\t\\php.cmd", c.arguments),
              "cmd.exe /e:ON /v:OFF /C \"\"C:\\t\\php.cmd\"" + c.tail + "\"")
        << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}

TEST(InterpreterCommandLine, QuotesTheScriptPathAndGuardsItsPercentSigns) {
  EXPECT_EQ(line_for("C:\\Program Files\\R&D 100%\\php.cmd", {"-v"}),
            "cmd.exe /e:ON /v:OFF /C \"\"C:\\Program Files\\R&D 100%%cd:~,%\\php.cmd\" -v\"");
}

TEST(InterpreterCommandLine, RefusesWhatCannotReachTheScript) {
  using Reason = ArgumentRefusal::Reason;
  struct Case {
    std::string script;
    Strings arguments;
    Reason reason;
    std::size_t index;
  };
  // Index 0 means the script path and arguments count from 1, so a line break in the second
  // argument reports 2. The NUL case passes a length, as the literal would otherwise end at the
  // NUL.
  const Case cases[] = {
      {"C:\\t\\php.cmd", {"ok", "a\nb"}, Reason::line_break, 2},
      {"C:\\t\\php.cmd", {"a\rb"}, Reason::line_break, 1},
      {"C:\\t\\php.cmd", {"\n"}, Reason::line_break, 1},
      {"C:\\t\\php.cmd", {std::string("a\0b", 3)}, Reason::nul, 1},
      {"C:\\t\\p\"hp.cmd", {}, Reason::quote_in_script_path, 0},
      {"C:\\t\nx\\php.cmd", {"ok"}, Reason::line_break, 0},
  };
  for (const Case& c : cases) {
    const auto line = interpreter_command_line<char>(c.script, c.arguments);
    ASSERT_FALSE(line.has_value()) << *line;
    EXPECT_EQ(line.error().reason, c.reason) << c.script;
    EXPECT_EQ(line.error().index, c.index) << c.script;
  }
  EXPECT_EQ(describe({Reason::line_break, 2}),
            "argument 2 for the script holds a line break, where cmd.exe would end the command");
  EXPECT_EQ(describe({Reason::nul, 0}),
            "the script path holds a NUL character, which no command line can carry");
}

TEST(InterpreterCommandLine, WideFormMatchesTheNarrowOneAndQuotesC1Controls) {
  // U+0085 is the only reason to quote the last argument.
  const std::vector<std::wstring> arguments = {L"-v", L"", L"a&b \"c\"\\", L"50%", L"x\u0085y"};
  EXPECT_EQ(interpreter_command_line<wchar_t>(L"C:\\t\\php.cmd", arguments).value(),
            L"cmd.exe /e:ON /v:OFF /C \"\"C:\\t\\php.cmd\" -v \"\" \"a&b \"\"c\"\"\\\\\" "
            L"\"50%%cd:~,%\" \"x\u0085y\"\"");
  EXPECT_EQ(interpreter_command_line<wchar_t>(L"C:\\t\\php.cmd", {{std::wstring(L"a\0", 2)}})
                .error()
                .reason,
            ArgumentRefusal::Reason::nul);
}

}  // namespace
}  // namespace korvane::shim
