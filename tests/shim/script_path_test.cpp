/*
 * Passes the path style to script_path explicitly, so the POSIX and the Windows rules are both
 * checked on whichever platform runs the tests. Both tests walk a table of executable paths and
 * the script paths wanted for them.
 */
#include "script_path.hpp"

#include <gtest/gtest.h>

namespace korvane::shim {
namespace {

struct Case {
  const char* executable;
  const char* want;
};

TEST(ScriptPath, PosixIsTheNameWithCmdInTheCleanedFolder) {
  // A dot in a folder name, as in "/opt/v1.2/noext", does not start an extension. A ".." at the
  // root is dropped, but in a relative path it must stay: in "../a/../../php.exe" the second ".."
  // cancels "a" and two remain. A backslash is an ordinary character here.
  const Case cases[] = {
      {"/opt/tools/php.exe", "/opt/tools/php.cmd"},
      {"/opt/tools/report.old.exe", "/opt/tools/report.old.cmd"},
      {"/opt/tools/noext", "/opt/tools/noext.cmd"},
      {"/opt/tools/.exe", "/opt/tools/.cmd"},
      {"/opt/v1.2/noext", "/opt/v1.2/noext.cmd"},
      {"/opt/./tools/../bin/php.exe", "/opt/bin/php.cmd"},
      {"/opt/bin/tools/../php.exe", "/opt/bin/php.cmd"},
      {"//opt//tools/./php.exe", "/opt/tools/php.cmd"},
      {"/../opt/php.exe", "/opt/php.cmd"},
      {"/php.exe", "/php.cmd"},
      {"../a/../../php.exe", "../../php.cmd"},
      {"php.exe", "php.cmd"},
      {"/opt/c:\\x.exe", "/opt/c:\\x.cmd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(script_path<char>(c.executable, PathStyle::posix), c.want) << c.executable;
}

TEST(ScriptPath, WindowsKeepsDriveAndShareRootsAndLiteralPaths) {
  // A ".." cannot climb above "C:\". "C:php.exe" is relative to the drive's current folder, so no
  // separator may be added. After "\\?\" Windows takes a path literally, so its ".." stays.
  const Case cases[] = {
      {"C:\\Tools\\php.exe", "C:\\Tools\\php.cmd"},
      {"C:\\Tools\\report.old.exe", "C:\\Tools\\report.old.cmd"},
      {"C:\\Tools\\noext", "C:\\Tools\\noext.cmd"},
      {"C:\\a\\.\\b\\..\\Tools\\php.exe", "C:\\a\\Tools\\php.cmd"},
      {"C:/Tools//php.exe", "C:\\Tools\\php.cmd"},
      {"C:\\..\\php.exe", "C:\\php.cmd"},
      {"C:\\php.exe", "C:\\php.cmd"},
      {"C:php.exe", "C:php.cmd"},
      {"\\\\server\\share\\bin\\..\\php.exe", "\\\\server\\share\\php.cmd"},
      {"\\\\server\\share\\php.exe", "\\\\server\\share\\php.cmd"},
      {"\\\\?\\C:\\a\\..\\php.exe", "\\\\?\\C:\\a\\..\\php.cmd"},
      {"\\Tools\\.\\php.exe", "\\Tools\\php.cmd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(script_path<char>(c.executable, PathStyle::windows), c.want) << c.executable;
}

}  // namespace
}  // namespace korvane::shim
