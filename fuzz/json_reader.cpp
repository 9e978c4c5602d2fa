// Reads arbitrary bytes as one JSON value; what reads must write out and read back equal, and
// reading over it without building it must agree with the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/parser.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = korvane::json::read_value(text);

  korvane::json::Parser skipper(text);
  const bool skipped = skipper.skip_value() && skipper.finish();
  // Reading over a value checks less than reading it (no UTF-8, no number range, no depth).
  if (value && !skipped)
    std::abort();

  if (!value) {
    (void)value.error().describe();
    return 0;
  }
  const std::string compact = korvane::json::to_compact(*value);
  auto again = korvane::json::read_value(compact);
  if (!again || !(*again == *value))
    std::abort();
  auto indented = korvane::json::read_value(korvane::json::to_indented(*value));
  if (!indented || !(*indented == *value))
    std::abort();
  return 0;
}
