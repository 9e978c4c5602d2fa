// Assembly of one log line, shared by the logger and format_line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace korvane::log {

// Appends the whole line, line feed included, to `out`.
void append_line(std::string& out, std::optional<long long> utc_micros, Level level,
                 std::span<const std::string> spans, std::string_view target,
                 std::string_view message, std::span<const Field> fields, bool colour);

}  // namespace korvane::log
