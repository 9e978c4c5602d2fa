/*
 * Makes uniquely named temporary folders for tests and lays out a small installation inside one.
 * An InstallTree owns a TempDir that is ready before its own constructor body runs, so the
 * subfolders and the copied server go below an existing root and vanish with it. The token file
 * does not exist until a test calls write_token.
 */
#include "support/install_tree.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // Tests of several processes run at once: a random part plus a counter keeps names apart.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto unique = std::to_string(random()) + "-" + std::to_string(counter++) + "-" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    fs::path candidate = base / ("korvane-test-" + unique);
    std::error_code error;
    // False means either an error or a folder that was already there, so only a folder made by
    // this very call is adopted and later deleted. Otherwise another name is tried.
    if (fs::create_directory(candidate, error)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error code overload keeps a file that cannot be deleted from throwing out of the
  // destructor.
  fs::remove_all(path_, ignored);
}

InstallTree::InstallTree(const fs::path& server_binary) {
  fs::create_directories(bin_dir());
  fs::create_directories(tmp_dir());
  server_ = bin_dir() / server_binary.filename();
  fs::copy_file(server_binary, server_, fs::copy_options::overwrite_existing);
  fs::permissions(server_, fs::status(server_binary).permissions());
}

void InstallTree::write_token(std::string_view contents) const {
  std::ofstream file(token_file(), std::ios::binary | std::ios::trunc);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!file)
    throw std::runtime_error("cannot write " + token_file().string());
}

fs::path built_file(std::string_view path) {
#ifdef _WIN32
  // Under Wine the build's Unix paths lie on drive Z:.
  if (!path.empty() && path.front() == '/')
    return fs::path("Z:" + std::string(path));
#endif
  return fs::path(path);
}

}  // namespace korvane::test
