// A moment in local time and the two forms the debug log writes it in.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::shim {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int utc_offset_minutes = 0;  // local time minus UTC
};

// "2006/01/02 15:04:05 ": the prefix of every debug log line.
[[nodiscard]] std::string line_prefix(const LocalTime& time);

// RFC 3339 with the fraction of the second that is not zero, trailing zeros removed, and "Z"
// or the offset from UTC: "2006-01-02T15:04:05.5+01:00", "2006-01-02T15:04:05Z".
[[nodiscard]] std::string rfc3339(const LocalTime& time);

}  // namespace korvane::shim
