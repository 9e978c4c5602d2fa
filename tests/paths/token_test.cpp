/*
 * Checks where the bridge token file is looked for and how its text is read. The path tests
 * compare computed paths only, while the reading tests go through a fixture that writes bytes to a
 * file, reads them back and looks at the log lines captured on the way. The capture keeps growing
 * during a test, so an expected line count depends on the reads made before it.
 */
#include "paths/token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_korvane.hpp"
#include "support/install_tree.hpp"
#include "support/log_capture.hpp"

namespace korvane::paths {
namespace {

namespace fs = std::filesystem;

TEST(TokenPath, IsInTheTmpFolderOfTheInstallation) {
  EXPECT_EQ(token_path_for("/apps/korvane/bin/korvane_mcp"),
            fs::path("/apps/korvane/tmp/korvane-bridge.token"));
  // The installation folder may be the root itself: two levels up from /bin/korvane_mcp is /, so
  // the file lands in /tmp.
  EXPECT_EQ(token_path_for("/bin/korvane_mcp"), fs::path("/tmp/korvane-bridge.token"));
  // An executable without a grandparent folder has no installation.
  EXPECT_EQ(token_path_for("/korvane_mcp"), std::nullopt);
  EXPECT_EQ(token_path_for("korvane_mcp"), std::nullopt);
  EXPECT_EQ(token_path_for(""), std::nullopt);
}

// A token file in a fresh folder, and the log lines of reading it, without their time stamps.
class TokenFile : public ::testing::Test {
 protected:
  std::optional<std::string> read(std::string_view contents) {
    test::write_token_file(file_, contents);
    return read_token_at(file_);
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    // Cuts each line after its first space. Without a space, npos + 1 wraps to 0 and the line
    // stays whole.
    for (const std::string& line : logs_.lines())
      out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  // The path as the events show it: quoted, each backslash doubled.
  std::string shown_path() const {
    std::string out = "\"";
    for (const char c : file_.u8string()) {
      out += static_cast<char>(c);
      if (c == '\\')
        out += '\\';
    }
    return out + "\"";
  }

  test::TempDir dir_;
  // Built from dir_, which must stay declared above it because members are initialised in that
  // order.
  fs::path file_ = dir_.path() / "korvane-bridge.token";
  test::LogCapture logs_{"trace"};
};

TEST_F(TokenFile, TokenIsTheTextWithoutSurroundingWhiteSpace) {
  struct Case {
    const char* contents;
    const char* token;
  };
  const Case cases[] = {
      {"s3cr3t-token", "s3cr3t-token"},
      {"s3cr3t-token\r\n", "s3cr3t-token"},
      {" \t\ns3cr3t token\v\f ", "s3cr3t token"},
      {"\xC2\xA0\xE3\x80\x80s3cr3t-token\xE2\x80\xA8\xC2\x85", "s3cr3t-token"},  // Unicode spaces
      {"\xEF\xBB\xBFs3cr3t-token\n", "\xEF\xBB\xBFs3cr3t-token"},  // a byte-order mark stays
      {"  \r\n\n ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.contents), c.token) << c.contents;
  }
  const std::string debug_event =
      "DEBUG korvane_mcp::paths: reading bridge token path=" + shown_path() + "\n";
  // Seven cases give seven equal debug lines and no warning, so a blank or empty file counts as
  // read, with an empty token.
  EXPECT_EQ(events(), std::vector<std::string>(std::size(cases), debug_event));
}

TEST_F(TokenFile, AFileThatCannotBeReadGivesNothingAndAWarning) {
  const std::string warning = "WARN korvane_mcp::paths: failed to read bridge token error=";
  const std::string path_field = " path=" + shown_path() + "\n";

  EXPECT_EQ(read_token_at(file_), std::nullopt);  // missing
  auto lines = events();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with(" " + warning)) << lines[1];  // level padded to five
  EXPECT_TRUE(lines[1].ends_with(" (os error 2)" + path_field)) << lines[1];

  EXPECT_EQ(read("s3cr3t-token\xFF\n"), std::nullopt);
  lines = events();
  // Two lines from the missing file plus two from this read, so index 3 is the new warning.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], " " + warning + "stream did not contain valid UTF-8" + path_field);

  // The rejected file held token text, which must not appear in the events.
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

}  // namespace
}  // namespace korvane::paths
