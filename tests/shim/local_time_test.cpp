/*
 * Checks the two text forms of a LocalTime, the prefix of a log line and the RFC 3339 timestamp,
 * against fixed values, so neither the clock nor the time zone of the machine matters.
 */
#include "local_time.hpp"

#include <gtest/gtest.h>

namespace korvane::shim {
namespace {

TEST(LocalTime, LinePrefixIsSlashedDateAndTimeWithTrailingSpace) {
  // The fraction is cut off, not rounded: 999'999'999 nanoseconds leave the second at 04.
  EXPECT_EQ(line_prefix({2024, 5, 1, 9, 3, 4, 999'999'999, 120}), "2024/05/01 09:03:04 ");
  EXPECT_EQ(line_prefix({987, 12, 31, 23, 59, 59, 0, 0}), "0987/12/31 23:59:59 ");
}

TEST(LocalTime, Rfc3339TrimsTheFractionAndWritesZOrTheOffset) {
  struct Case {
    LocalTime time;
    const char* want;
  };
  // The last field is the offset in minutes: -330 is 5 hours 30 minutes behind, "-05:30". The one
  // before is nanoseconds: 1'000 gives ".000001".
  const Case cases[] = {
      {{2024, 5, 1, 9, 3, 4, 0, 0}, "2024-05-01T09:03:04Z"},
      {{2024, 5, 1, 9, 3, 4, 500'000'000, 60}, "2024-05-01T09:03:04.5+01:00"},
      {{2024, 5, 1, 9, 3, 4, 123'456'789, -330}, "2024-05-01T09:03:04.123456789-05:30"},
      {{2024, 5, 1, 9, 3, 4, 1'000, 345}, "2024-05-01T09:03:04.000001+05:45"},
      {{2024, 5, 1, 9, 3, 4, 100, -720}, "2024-05-01T09:03:04.0000001-12:00"},
      {{2024, 5, 1, 9, 3, 4, 10, 840}, "2024-05-01T09:03:04.00000001+14:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rfc3339(c.time), c.want);
}

}  // namespace
}  // namespace korvane::shim
