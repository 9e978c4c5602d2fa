// How the script is handed to the command interpreter: the interpreter's argument list and the
// Windows command line made from it.
//
// A Windows program receives one command-line string. cmd.exe does not split it by the C
// runtime's rules: it expands %NAME% anywhere in it, treats & | < > ( ) ^ outside double
// quotes as command syntax, and splits a script's arguments also at , ; and =. Quoting an
// argument by the C runtime's rules alone ("a&calc", "\"x\"&calc", "%PATH%") would let it run
// a second command or reach the script in another form than the shim received it. The command
// line built here keeps every argument intact for the script's %1..%9 and %*:
//  - an argument holding a blank, an interpreter metacharacter or a control character is
//    enclosed in double quotes, where the metacharacters are plain text; a double quote inside
//    is doubled ("" stays inside the quoted text), and the backslashes before it and before the
//    closing quote are doubled, so a program the script passes %* on to reads them back;
//  - each % is written as %%cd:~,% : the zero-length substring of the built-in CD variable
//    comes between the percent signs, so no %NAME% can form; this needs command extensions,
//    hence /e:ON, and /v:OFF keeps !NAME! from expanding;
//  - the script path and its arguments are enclosed in one more pair of quotes, which cmd.exe
//    removes after /C, so a quoted script path and quoted arguments can stand together;
//  - an argument holding a line break or a NUL cannot be passed at all (cmd.exe would end the
//    command there) and is refused.
// An argument without any of these characters is written unchanged and an empty one as "".
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shim {

struct ArgumentRefusal {
  enum class Reason { line_break, nul, quote_in_script_path };
  Reason reason;
  std::size_t index;  // 0 for the script path, 1 for the first script argument, and so on
};

// One sentence for the user: which argument could not be passed and why.
[[nodiscard]] std::string describe(const ArgumentRefusal& refusal);

// "cmd.exe", "/e:ON", "/v:OFF", "/C", the script path, then the script's arguments.
template <class Char>
[[nodiscard]] std::vector<std::basic_string<Char>> interpreter_arguments(
    std::basic_string_view<Char> script, std::span<const std::basic_string<Char>> arguments);

// The command line for that argument list, made so that cmd.exe gives the script exactly
// `arguments`.
template <class Char>
[[nodiscard]] std::expected<std::basic_string<Char>, ArgumentRefusal> interpreter_command_line(
    std::basic_string_view<Char> script, std::span<const std::basic_string<Char>> arguments);

}  // namespace korvane::shim
