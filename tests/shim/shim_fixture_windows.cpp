/*
 * On Windows the tests use the cmd.exe of the system folder, and scripts are batch files that call
 * the helper by its full path.
 */
#include <windows.h>

#include "shim_fixture.hpp"

namespace korvane::shim::test {

Interpreter prepare_interpreter(const fs::path& tools) {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  const std::string folder = fs::path(std::wstring(system, length)).string();
  // The empty folder first: the search goes on past folders without cmd.exe.
  return {fs::path(tools).make_preferred().string() + ";" + folder, folder + "\\cmd.exe"};
}

std::string script_text(const std::vector<std::string>& steps) {
  const std::string helper = fs::path(helper_program()).make_preferred().string();
  // "@" keeps cmd.exe from echoing the command into the output under test, and "%~f0" expands to
  // the batch file's full path.
  std::string text = "@\"" + helper + "\" script \"%~f0\"\r\n";
  for (const std::string& step : steps)
    text += "@\"" + helper + "\" " + step + "\r\n";
  return text;
}

bool exit_codes_have_32_bits() {
  return true;
}

}  // namespace korvane::shim::test
