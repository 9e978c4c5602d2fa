// Process-wide structured logging to standard error: events with a level, a target (a module
// path such as "korvane_mcp::bridge"), a message and fields, filtered by directives from
// KORVANE_MCP_LOG. Every line is assembled whole and written with one write, so lines from
// different threads never interleave. Any thread may log at any time.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::log {

// Ordered from least to most verbose; a filter level lets through itself and everything before.
enum class Level : unsigned char { Error = 1, Warn, Info, Debug, Trace };

// One field of an event, already rendered to text. `Display` values are written as they are,
// `String` values quoted with escapes, `Debug` values as given (their debug form). A name
// beginning with "log." is not written; a leading "r#" is dropped.
struct Field {
  enum class Kind : unsigned char { Display, String, Debug };
  std::string_view name;
  std::string value;
  Kind kind = Kind::Display;
};

inline Field display(std::string_view name, std::string value) {
  return {name, std::move(value), Field::Kind::Display};
}
inline Field string(std::string_view name, std::string value) {
  return {name, std::move(value), Field::Kind::String};
}
inline Field debug(std::string_view name, std::string value) {
  return {name, std::move(value), Field::Kind::Debug};
}

// A parsed filter: directives of the form LEVEL or TARGET=LEVEL. An event passes when the most
// specific directive whose target is a prefix of the event's target allows its level; an event
// that no directive covers does not pass.
class Filter {
 public:
  // The strict parser: splits at commas, skips empty pieces, and rejects the whole text when
  // one piece is not a directive. Level names ("trace", "debug", "info", "warn", "error",
  // "off") match in any letter case. An empty text (or only commas) gives a filter that
  // passes nothing.
  static std::optional<Filter> parse(std::string_view text);
  // The fallback "info".
  static Filter info();
  // The filter chosen from the value of the log variable (null when unset): the parsed text,
  // or "info" when the variable is unset, not valid UTF-8 or rejected.
  static Filter from_environment(const char* value);

  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept;
  // The most verbose level any directive lets through, 0 when none lets anything through.
  [[nodiscard]] int most_verbose() const noexcept { return most_verbose_; }

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // 0 = off
  };
  std::vector<Directive> directives_;  // most specific first
  int most_verbose_ = 0;
};

// Where finished lines go; the default writes each to standard error with one write. Calls
// never overlap.
using Sink = std::function<void(std::string_view line)>;

// Installs the process-wide logger once: filter from KORVANE_MCP_LOG, colour unless NO_COLOR is
// set to a non-empty value, lines to standard error. Later calls do nothing. On POSIX it also
// ignores SIGPIPE, so that a write to a closed standard error fails instead of ending the
// process.
void init_logging();

// Installs a logger with explicit settings (tests); replaces any earlier one.
void install(Filter filter, bool colour, Sink sink = {});

// Cheap check made before an event's fields are built: no lock, no allocation. False while no
// logger is installed.
[[nodiscard]] bool enabled(Level level, std::string_view target) noexcept;

// Writes one event if it passes the filter. The message is written bare, before the fields;
// an empty message is left out.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// A span: while one is alive, every event anywhere in the process carries its name (the
// program has one span, around the MCP serving loop). Spans nest in creation order. Whether a
// span is shown is decided when it is created, by the filter, from its level and its target;
// a span without a target is shown when a directive without a target allows its level.
class Span {
 public:
  Span(Level level, std::string_view name, std::string_view target = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  unsigned long long id_ = 0;  // 0: not shown
};

// The time stamp of a line: UTC with microseconds, "2026-12-21T14:42:31.123456Z".
[[nodiscard]] std::string format_timestamp(long long utc_micros);

// The text of one line as the logger would write it (tests): `utc_micros` is the time stamp
// in microseconds since 1970 (none: the clock could not be read), `spans` the names of the
// enclosing spans, outermost first.
[[nodiscard]] std::string format_line(std::optional<long long> utc_micros, Level level,
                                      const std::vector<std::string>& spans,
                                      std::string_view target, std::string_view message,
                                      std::initializer_list<Field> fields, bool colour);

}  // namespace korvane::log

// Builds the fields only when the event would be written.
#define KORVANE_LOG(level, target, ...)                      \
  do {                                                       \
    if (::korvane::log::enabled((level), (target))) {        \
      ::korvane::log::event((level), (target), __VA_ARGS__); \
    }                                                        \
  } while (0)
