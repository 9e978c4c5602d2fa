// The command line built for cmd.exe, read by the real cmd.exe: the program it starts must get
// every argument back unchanged, whatever cmd.exe syntax the argument holds.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "platform.hpp"
#include "shim_fixture.hpp"

namespace korvane::shim::test {
namespace {

// Converts in two calls. The first has no buffer and returns the number of UTF-16 units needed,
// the second fills a string of that size. The length is passed explicitly, so no terminator is
// counted, and an empty string gives size 0 and an empty result.
std::wstring wide(const std::string& utf8) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

TEST(InterpreterCommandLine, RealInterpreterPassesEveryArgumentOnUnchanged) {
  // The lone quotation mark and the one before "& echo injected &" would close a quoted stretch if
  // passed on bare, and leave the ampersand to split the command. The percent cases mix variable
  // names with batch parameter forms such as %1 and %*.
  const std::vector<std::string> arguments = {"plain",      "",
                                              "a b",        "say \"hi\"",
                                              "\"",         "\" & echo injected & \"",
                                              "trail\\",    "spaced trail\\",
                                              "a\\\"b",     "a&calc",
                                              "x|y",        "<in",
                                              ">out",       "a^b",
                                              "(x)",        "!PATH!",
                                              "a,b;c=d",    "%PATH%",
                                              "50%",        "%%",
                                              "%cd:~,%",    "%~dp0",
                                              "%1",         "%*",
                                              "héllo wörld"};

  const korvane::test::TempDir dir;
  const fs::path record = dir.path() / "arguments.txt";
  // The helper's own command and its output file come first; the test arguments follow from the
  // third entry on.
  std::vector<std::wstring> list = {L"record", fs::path(record).make_preferred().wstring()};
  for (const std::string& argument : arguments)
    list.push_back(wide(argument));

  const std::wstring helper = fs::path(helper_program()).make_preferred().wstring();
  const auto line = interpreter_command_line<wchar_t>(helper, list);
  ASSERT_TRUE(line.has_value());
  const auto interpreter = platform::find_program(platform::search_path(), L"cmd.exe");
  ASSERT_TRUE(interpreter.has_value());
  const auto end = platform::run({*interpreter, {}, *line});
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_EQ(end->exit_code, 0u);

  std::ifstream file(record, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::string> want;
  // The brackets make blanks at the ends visible and turn the empty argument into "[]", a line of
  // its own.
  for (const std::string& argument : arguments)
    want.push_back("[" + argument + "]");
  // Number and order are compared too, so a dropped, split or joined argument fails as well.
  EXPECT_EQ(split_lines(text.str()), want);
}

}  // namespace
}  // namespace korvane::shim::test
