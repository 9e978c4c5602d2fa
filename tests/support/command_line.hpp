// Windows command lines: a program receives one string and splits it into arguments itself,
// by the rules of CommandLineToArgvW and the C runtime. These build a string that splits back
// into exactly the arguments given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::test {

// One argument, quoted only when it must be (empty, or holding a blank or a quotation mark).
[[nodiscard]] std::string quote_windows_argument(std::string_view arg);

// The program's path in quotes (the first word follows simpler rules: no escapes), then each
// argument quoted, separated by spaces.
[[nodiscard]] std::string windows_command_line(std::string_view program,
                                               const std::vector<std::string>& args);

}  // namespace korvane::test
