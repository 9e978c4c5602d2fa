// The forms in which client messages appear in log lines. The values of the `password` and
// `new_password` arguments are always written as a fixed mask, never as their text.
#pragma once

#include <string>
#include <string_view>

#include "mcp/message.hpp"

namespace korvane::mcp {

// What a masked value is written as.
inline constexpr std::string_view secret_mask = "\"***\"";

// The compact JSON of a decoded message, envelope members first; the values of `password` and
// `new_password` inside the params' "arguments" object are masked.
[[nodiscard]] std::string logged_form(const ClientMessage& message);
[[nodiscard]] std::string logged_form(const ClientRequest& request);

// A received line that did not decode, for the log: as it is, unless it names a `password` or
// `new_password` member anywhere, whose value is then masked (also when the line is no valid
// JSON, as far as its string tokens can be told apart).
[[nodiscard]] std::string logged_line(std::string_view line);

}  // namespace korvane::mcp
