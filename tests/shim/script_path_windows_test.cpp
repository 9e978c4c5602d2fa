/*
 * Calls script_path with wide strings and its default path style on Windows paths, and expects
 * backslashes, a cleaned folder and the ".cmd" extension, with drive and share roots kept.
 */
#include <gtest/gtest.h>

#include "script_path.hpp"

namespace korvane::shim {
namespace {

TEST(ScriptPath, IsTheExecutableNameWithCmdInItsCleanedFolder) {
  struct Case {
    const wchar_t* executable;
    const wchar_t* want;
  };
  const Case cases[] = {
      {L"C:\\Tools\\php.exe", L"C:\\Tools\\php.cmd"},
      {L"C:\\Tools\\report.old.exe", L"C:\\Tools\\report.old.cmd"},
      {L"C:\\Tools\\noext", L"C:\\Tools\\noext.cmd"},
      {L"C:\\a\\.\\b\\..\\Tools\\php.exe", L"C:\\a\\Tools\\php.cmd"},
      {L"C:/Tools/php.exe", L"C:\\Tools\\php.cmd"},
      {L"C:\\php.exe", L"C:\\php.cmd"},
      {L"\\\\server\\share\\bin\\php.exe", L"\\\\server\\share\\bin\\php.cmd"},
  };
  // Each failure message names its row by the executable's path.
  for (const Case& c : cases)
    EXPECT_EQ(script_path(c.executable), c.want) << to_utf8(c.executable);
}

}  // namespace
}  // namespace korvane::shim
