/*
 * Calls script_path with its default path style on POSIX paths and expects the last extension
 * replaced by ".cmd" and the folder part cleaned of ".", ".." and doubled slashes.
 */
#include <gtest/gtest.h>

#include "script_path.hpp"

namespace korvane::shim {
namespace {

TEST(ScriptPath, IsTheExecutableNameWithCmdInItsCleanedFolder) {
  struct Case {
    const char* executable;
    const char* want;
  };
  const Case cases[] = {
      {"/opt/tools/php.exe", "/opt/tools/php.cmd"},
      {"/opt/tools/report.old.exe", "/opt/tools/report.old.cmd"},
      {"/opt/tools/noext", "/opt/tools/noext.cmd"},
      {"/opt/tools/.exe", "/opt/tools/.cmd"},
      {"/opt/./tools/../bin/php.exe", "/opt/bin/php.cmd"},
      {"/opt/bin/tools/../php.exe", "/opt/bin/php.cmd"},
      {"//opt//tools/php.exe", "/opt/tools/php.cmd"},
      {"/php.exe", "/php.cmd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(script_path(c.executable), c.want) << c.executable;
}

}  // namespace
}  // namespace korvane::shim
