#include "script_path.hpp"

#include <filesystem>

namespace korvane::shim {

NativeString script_path(NativeStringView executable) {
  namespace fs = std::filesystem;
  const fs::path path{NativeString(executable)};

  NativeString name = path.filename().native();
  if (const auto dot = name.rfind(SHIM_TEXT('.')); dot != NativeString::npos)
    name.erase(dot);
  name += SHIM_TEXT(".cmd");

  fs::path folder = path.parent_path().lexically_normal();
  // Normalising "/a/b/.." leaves "/a/"; a root such as "/" or "C:\" keeps its separator.
  if (folder.has_relative_path() && !folder.has_filename())
    folder = folder.parent_path();
  return (folder / name).native();
}

}  // namespace korvane::shim
