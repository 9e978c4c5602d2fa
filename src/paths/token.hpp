// The bridge token file: where it lies (`<install>/tmp/korvane-bridge.token`, the installation
// folder being the grandparent of the running executable) and reading it. Plain blocking file
// reads: the file is small and local. The token is never logged, shown or kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvane::paths {

// The token file beside the running executable's installation; nothing when the executable's
// path or either of its parent folders cannot be found (nothing is logged then). The executable
// does not move while the process runs: this is worked out on the first call only.
[[nodiscard]] const std::optional<std::filesystem::path>& token_path();
// The same rule for an executable at `executable`.
[[nodiscard]] std::optional<std::filesystem::path> token_path_for(
    const std::filesystem::path& executable);

// The token: the file's UTF-8 text without Unicode white space at either end (a byte-order mark
// stays). Nothing when the file cannot be located or read; a read failure is logged at WARN
// (target korvane_mcp::paths) after the DEBUG "reading bridge token" event.
[[nodiscard]] std::optional<std::string> read_token();
// Reads the token from the file `file` with the same events and rules.
[[nodiscard]] std::optional<std::string> read_token_at(const std::filesystem::path& file);

}  // namespace korvane::paths
