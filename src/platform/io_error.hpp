// An I/O failure (on the bridge pipe, or reading the token file), as its text reaches logs and
// users: the system's message with " (os error N)", "write zero" for a write that took no bytes,
// or "stream did not contain valid UTF-8" for text that is not UTF-8.
#pragma once

#include <string>
#include <utility>

#include "platform/os_error.hpp"

namespace korvane::platform {

struct IoError {
  enum class Kind : unsigned char { Os, WriteZero, InvalidData };

  Kind kind = Kind::Os;
  int code = 0;      // the system's error code, for Kind::Os
  std::string text;  // the display text

  [[nodiscard]] static IoError from_os(int code) { return {Kind::Os, code, os_error_text(code)}; }
  [[nodiscard]] static IoError write_zero() { return {Kind::WriteZero, 0, "write zero"}; }
  [[nodiscard]] static IoError invalid_utf8() {
    return {Kind::InvalidData, 0, "stream did not contain valid UTF-8"};
  }
  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace korvane::platform
