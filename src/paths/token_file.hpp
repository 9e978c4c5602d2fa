// The platform's side of reading the token file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace korvane::paths {

// All bytes of `file`, opened for reading only and shared so that the application may read,
// write, replace or delete it meanwhile; never created. On failure the system's error text
// with its code ("... (os error N)").
[[nodiscard]] std::expected<std::string, std::string> read_shared(
    const std::filesystem::path& file);

// The path as UTF-8 text for log lines.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace korvane::paths
