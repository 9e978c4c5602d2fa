// Standard error as the logger uses it: whole lines written without a stdio buffer.
#pragma once

#include <string_view>

namespace korvane::log {

// Readies standard error for the logger: writes to a broken pipe fail instead of raising
// SIGPIPE (POSIX), and a Windows console interprets the colour escapes.
void prepare_stderr(bool colour) noexcept;

// Writes `line` to standard error, going on after partial writes; failures are ignored.
void write_stderr(std::string_view line) noexcept;

}  // namespace korvane::log
