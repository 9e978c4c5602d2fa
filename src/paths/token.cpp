#include "paths/token.hpp"

#include "json/forms.hpp"
#include "json/reader.hpp"
#include "log/log.hpp"
#include "paths/token_file.hpp"
#include "platform/executable_path.hpp"
#include "platform/io_error.hpp"
#include "platform/unicode.hpp"

namespace korvane::paths {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = "korvane_mcp::paths";

// The folder that holds `path`; nothing for a root (or drive root) and for an empty path.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (!path.has_relative_path())
    return std::nullopt;
  return path.parent_path();
}

}  // namespace

// For /opt/app/bin/server the two steps give /opt/app/bin and /opt/app, hence
// /opt/app/tmp/korvane-bridge.token. For /server the first step gives /, which has no parent, so
// the result is empty.
std::optional<fs::path> token_path_for(const fs::path& executable) {
  const auto bin = parent_of(executable);
  if (!bin)
    return std::nullopt;
  const auto install = parent_of(*bin);
  if (!install)
    return std::nullopt;
  return *install / "tmp" / "korvane-bridge.token";
}

const std::optional<fs::path>& token_path() {
  static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
    const auto executable = platform::executable_path();
    if (!executable)
      return std::nullopt;
    return token_path_for(*executable);
  }();
  return path;
}

std::optional<std::string> read_token() {
  const auto& path = token_path();
  if (!path)
    return std::nullopt;
  return read_token_at(*path);
}

std::optional<std::string> read_token_at(const fs::path& file) {
  const auto shown = [&] { return json::debug_string(path_text(file)); };
  KORVANE_LOG(log::Level::Debug, target, "reading bridge token", {log::debug("path", shown())});
  auto content = read_shared(file);
  if (content && !platform::is_valid_utf8(*content))
    content = std::unexpected(platform::IoError::invalid_utf8().text);
  if (!content) {
    KORVANE_LOG(log::Level::Warn, target, "failed to read bridge token",
                {log::display("error", content.error()), log::debug("path", shown())});
    return std::nullopt;
  }
  // The token is cut out of the file's text in place.
  const std::string_view token = json::trim_white_space(*content);
  const auto begin = static_cast<std::size_t>(token.data() - content->data());
  content->erase(begin + token.size()).erase(0, begin);
  return std::move(*content);
}

}  // namespace korvane::paths
