/*
 * Checks Windows-only behaviour of the token lookup: paths with a drive letter, and reading a file
 * that another handle has open for writing and deletion.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "paths/token.hpp"
#include "support/fake_korvane.hpp"
#include "support/install_tree.hpp"

namespace korvane::paths {
namespace {

namespace fs = std::filesystem;

TEST(TokenPath, IsInTheTmpFolderOfTheInstallationOnADrive) {
  EXPECT_EQ(token_path_for(R"(C:\Apps\Korvane\bin\korvane_mcp.exe)"),
            fs::path(R"(C:\Apps\Korvane\tmp\korvane-bridge.token)"));
  // The parent here is the drive root, which has no folder above it.
  EXPECT_EQ(token_path_for(R"(C:\korvane_mcp.exe)"), std::nullopt);
}

TEST(SharedTokenFile, IsReadWhileTheApplicationHoldsItOpenToReplaceIt) {
  const test::TempDir dir;
  const fs::path file = dir.path() / "korvane-bridge.token";
  test::write_token_file(file, "token\r\n");
  // How an application rewriting or renaming the file would hold it.
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Windows grants this second open only if the reader's share mode also allows the write and
  // delete access of the held handle.
  EXPECT_EQ(read_token_at(file), "token");
  CloseHandle(held);
}

}  // namespace
}  // namespace korvane::paths
