// Standard error as the logger uses it: whole lines written without a stdio buffer.
#pragma once

#include <string_view>

namespace korvane::log {

// Readies standard error for coloured output where the platform needs it (a Windows console).
void prepare_stderr(bool colour) noexcept;

// Writes `line` to standard error, going on after partial writes; failures are ignored.
void write_stderr(std::string_view line) noexcept;

}  // namespace korvane::log
