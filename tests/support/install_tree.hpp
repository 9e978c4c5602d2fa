// A throw-away installation of korvane_mcp in a fresh temporary folder:
// <root>/Korvane/bin/<server binary> and <root>/Korvane/tmp/, removed again on destruction.
#pragma once

#include <filesystem>
#include <string_view>

namespace korvane::test {

// A file the build made, named by the path CMake compiled into the test. The Windows build
// runs under Wine, where a Unix path "/x" is reached as "Z:/x".
[[nodiscard]] std::filesystem::path built_file(std::string_view path);

// A fresh, empty temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class InstallTree {
 public:
  // Copies `server_binary` into <root>/Korvane/bin/ under its own file name.
  explicit InstallTree(const std::filesystem::path& server_binary);

  [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path korvane_dir() const { return root() / "Korvane"; }
  [[nodiscard]] std::filesystem::path bin_dir() const { return korvane_dir() / "bin"; }
  [[nodiscard]] std::filesystem::path tmp_dir() const { return korvane_dir() / "tmp"; }
  [[nodiscard]] std::filesystem::path server() const { return server_; }
  [[nodiscard]] std::filesystem::path token_file() const {
    return tmp_dir() / "korvane-bridge.token";
  }
  // Writes the token file with exactly `contents`.
  void write_token(std::string_view contents) const;

 private:
  TempDir dir_;
  std::filesystem::path server_;
};

}  // namespace korvane::test
