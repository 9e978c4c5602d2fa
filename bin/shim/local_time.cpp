/*
 * Formats a LocalTime with snprintf into small stack buffers, taking the fields as they are: no
 * range check and no conversion between zones.
 */
#include "local_time.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvane::shim {

std::string line_prefix(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string rfc3339(const LocalTime& t) {
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month,
                             t.day, t.hour, t.minute, t.second);
  std::string result(text, static_cast<std::size_t>(length));
  if (t.nanosecond != 0) {
    // Nine padded digits keep the leading zeros: 50000000 gives .050000000, which the erase below
    // cuts to .05.
    std::snprintf(text, sizeof text, ".%09u", static_cast<unsigned>(t.nanosecond % 1000000000));
    std::string fraction = text;
    fraction.erase(fraction.find_last_not_of('0') + 1);
    result += fraction;
  }
  if (t.utc_offset_minutes == 0) {
    result += 'Z';
  } else {
    // The sign is written separately, so hours and minutes are taken from the absolute value: -90
    // gives -01:30.
    const int offset = std::abs(t.utc_offset_minutes);
    std::snprintf(text, sizeof text, "%c%02d:%02d", t.utc_offset_minutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    result += text;
  }
  return result;
}

}  // namespace korvane::shim
