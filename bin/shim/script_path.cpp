/*
 * Derives the script's path from the executable's by text alone, without asking the file system.
 * script_path cuts the name off at the last separator, clean_folder rebuilds the folder from a
 * stack of its elements, and root_length tells it which prefix no ".." may climb over. The style
 * is passed along as a value, so either set of rules can be applied on any system.
 */
#include "script_path.hpp"

#include <vector>

namespace korvane::shim {

namespace {

template <class Char>
bool is_separator(Char c, PathStyle style) {
  return c == Char('/') || (style == PathStyle::windows && c == Char('\\'));
}

// Length of the root at the start of `path`: the part that cleaning leaves alone.
template <class Char>
std::size_t root_length(std::basic_string_view<Char> path, PathStyle style) {
  const auto separator = [&](std::size_t i) {
    return i < path.size() && is_separator(path[i], style);
  };
  if (style == PathStyle::posix)
    return separator(0) ? 1 : 0;
  if (path.size() >= 2 && path[1] == Char(':'))
    return separator(2) ? 3 : 2;  // "C:\" or the drive-relative "C:"
  if (separator(0) && separator(1)) {
    // "\\server\share\": the server and share names belong to the root.
    std::size_t i = 2;
    // Each round passes one name and the separator after it: \\srv\share\a gives 12, the index of
    // "a", while a bare \\srv ends at its length, 5.
    for (int names = 0; names < 2 && i < path.size(); ++names) {
      while (i < path.size() && !separator(i))
        ++i;
      if (i < path.size())
        ++i;
    }
    return i;
  }
  return separator(0) ? 1 : 0;
}

template <class Char>
bool is_dot(std::basic_string_view<Char> element) {
  return element.size() == 1 && element[0] == Char('.');
}

template <class Char>
bool is_dot_dot(std::basic_string_view<Char> element) {
  return element.size() == 2 && element[0] == Char('.') && element[1] == Char('.');
}

template <class Char>
std::basic_string<Char> clean_folder(std::basic_string_view<Char> folder, PathStyle style) {
  const Char separator = style == PathStyle::windows ? Char('\\') : Char('/');
  // This has to come before root_length, which would take the "?" for a server name and let the
  // rest be cleaned.
  if (style == PathStyle::windows && folder.size() >= 4 && is_separator(folder[0], style) &&
      is_separator(folder[1], style) && (folder[2] == Char('?') || folder[2] == Char('.')) &&
      is_separator(folder[3], style))
    return std::basic_string<Char>(folder);  // "\\?\" and "\\.\" paths are taken literally

  const std::size_t root = root_length(folder, style);
  std::basic_string<Char> result(folder.substr(0, root));
  if (style == PathStyle::windows) {
    for (Char& c : result)
      if (c == Char('/'))
        c = separator;
  }

  std::vector<std::basic_string_view<Char>> elements;
  std::basic_string_view<Char> rest = folder.substr(root);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end], style))
      ++end;
    const auto element = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (element.empty() || is_dot(element))
      continue;
    // The elements act as a stack: C:\a\..\..\b pushes and pops "a", then drops the second ".."
    // and gives C:\b, whereas C:a\..\..\b keeps it and gives C:..\b. A kept ".." is never popped
    // by the next one, so ..\..\x stays whole.
    if (!is_dot_dot(element))
      elements.push_back(element);
    else if (!elements.empty() && !is_dot_dot(elements.back()))
      elements.pop_back();
    else if (root == 0 || !is_separator(folder[root - 1], style))
      elements.push_back(element);  // a relative path keeps its leading ".."; a root drops it
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0)
      result += separator;
    result += elements[i];
  }
  return result;
}

}  // namespace

template <class Char>
std::basic_string<Char> script_path(std::basic_string_view<Char> executable, PathStyle style) {
  std::size_t name_start = executable.size();
  while (name_start > 0 && !is_separator(executable[name_start - 1], style))
    --name_start;
  // A drive-relative "C:php.exe" has its name after the colon.
  if (style == PathStyle::windows && name_start == 0 && executable.size() >= 2 &&
      executable[1] == Char(':'))
    name_start = 2;

  std::basic_string<Char> name(executable.substr(name_start));
  if (const auto dot = name.rfind(Char('.')); dot != name.npos)
    name.erase(dot);
  // Appended one by one because the literal is narrow and Char may be wchar_t.
  for (const char c : std::string_view(".cmd"))
    name += Char(c);

  std::basic_string<Char> path = clean_folder(executable.substr(0, name_start), style);
  // An empty folder stays empty, so .\php.exe gives php.cmd; a separator after "C:" would turn the
  // drive's current folder into its root.
  if (!path.empty() && !is_separator(path.back(), style) &&
      !(style == PathStyle::windows && path.back() == Char(':')))
    path += style == PathStyle::windows ? Char('\\') : Char('/');
  return path + name;
}

template std::string script_path<char>(std::string_view, PathStyle);
template std::wstring script_path<wchar_t>(std::wstring_view, PathStyle);

}  // namespace korvane::shim
