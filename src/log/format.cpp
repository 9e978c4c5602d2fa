/*
 * Builds the text of one log line: time stamp, level, spans, target, message and fields, in that
 * order, with optional terminal colours. Everything is appended to a string the caller owns, and
 * nothing is written out here. Messages and field values pass through an escaping step on the way
 * in, while the time stamp is computed with plain integer arithmetic, without the C library's
 * calendar functions.
 */
#include "log/format.hpp"

#include <cstdio>

#include "json/forms.hpp"

namespace korvane::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

// Appends `text`, between `style` and the reset sequence when colour is on.
void paint(std::string& out, bool colour, std::string_view style, std::string_view text) {
  // The reset ends every attribute at once, so painted pieces follow one another and cannot be
  // nested.
  if (colour)
    out += style;
  out += text;
  if (colour)
    out += kReset;
}

// The five-character level text and its colour.
struct LevelStyle {
  // Padded on the left to five characters, so that what follows lines up from line to line.
  std::string_view text;
  std::string_view colour;
};

LevelStyle level_style(Level level) {
  switch (level) {
    case Level::Error:
      return {"ERROR", "\x1b[31m"};
    case Level::Warn:
      return {" WARN", "\x1b[33m"};
    case Level::Info:
      return {" INFO", "\x1b[32m"};
    case Level::Debug:
      return {"DEBUG", "\x1b[34m"};
    case Level::Trace:
      // Trace leaves the switch for the final return, which also gives a value outside the enum a
      // result.
      break;
  }
  return {"TRACE", "\x1b[35m"};
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
struct Date {
  long long year;
  unsigned month;
  unsigned day;
};

Date civil_from_days(long long days) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last and does not
  // shift the months before it.
  days += 719468;
  // Division truncates toward zero, so negative days are lowered first: -1 becomes -146097 and
  // falls in era -1, which keeps day_of_era within 0 to 146096.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned long long>(days - era * 146097);
  const unsigned long long year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned long long day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March = 0. For 1970-01-01 day_of_year is 306, so mp is 10, the day is 306 -
  // 306 + 1 = 1 and the month is January, which belongs to the next civil year: 369 + 1600 + 1.
  const unsigned long long mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const long long year = static_cast<long long>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Rounds down where plain division rounds toward zero, so times before 1970 get the earlier day
// and a non-negative time within it: -1 microsecond is day -1, 23:59:59.999999.
long long floor_div(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Messages and display values may quote outside input (a client's raw line, say). Control
// characters in them would let that input move the cursor, recolour or clear the terminal, or
// start a false line, so they are written as \xNN; tab stays as it is.
void append_text(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte >= 0x20 && byte != 0x7f) || byte == '\t')
      continue;
    static constexpr char kHex[] = "0123456789abcdef";
    // Copies the pending run of unchanged bytes before the escape; the last run is copied after
    // the loop.
    out.append(text, start, i - start);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
}

void append_field(std::string& out, const Field& field, bool colour) {
  std::string_view name = field.name;
  if (name == "message") {  // a message given as a field is written bare, like the message
    append_text(out, field.value);
    return;
  }
  // Dropped only after the "message" test, so "r#message" is still written with its name.
  if (name.starts_with("r#"))
    name.remove_prefix(2);
  paint(out, colour, kItalic, name);
  paint(out, colour, kDim, "=");
  if (field.kind == Field::Kind::String) {
    json::append_debug_string(field.value, out);
  } else {
    append_text(out, field.value);
  }
}

}  // namespace

std::string format_timestamp(long long utc_micros) {
  constexpr long long kMicrosPerDay = 86'400'000'000LL;
  const long long days = floor_div(utc_micros, kMicrosPerDay);
  const long long in_day = utc_micros - days * kMicrosPerDay;
  const Date date = civil_from_days(days);
  const long long seconds = in_day / 1'000'000;
  char buffer[64];
  // The width of five counts the minus sign, so year -1 becomes "-0001"; years past 9999 carry a
  // plus.
  const char* year_format = date.year > 9999 ? "+%lld" : date.year < 0 ? "%05lld" : "%04lld";
  int n = std::snprintf(buffer, sizeof buffer, year_format, date.year);
  n += std::snprintf(buffer + n, sizeof buffer - n, "-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                     date.month, date.day, seconds / 3600, seconds / 60 % 60, seconds % 60,
                     in_day % 1'000'000);
  return std::string(buffer, static_cast<std::size_t>(n));
}

void append_line(std::string& out, std::optional<long long> utc_micros, Level level,
                 std::span<const std::string> spans, std::string_view target,
                 std::string_view message, std::span<const Field> fields, bool colour) {
  // The temporary string lives until paint() returns, so the view of it stays valid.
  paint(out, colour, kDim, utc_micros ? format_timestamp(*utc_micros) : "<unknown time>");
  out += ' ';
  const LevelStyle style = level_style(level);
  paint(out, colour, style.colour, style.text);
  out += ' ';
  for (const std::string& span : spans) {
    paint(out, colour, kBold, span);
    paint(out, colour, kDim, ":");
  }
  if (!spans.empty())
    out += ' ';
  paint(out, colour, kDim, target);
  paint(out, colour, kDim, ":");
  out += ' ';
  bool first = true;
  if (!message.empty()) {
    append_text(out, message);
    first = false;
  }
  for (const Field& field : fields) {
    // Skipped before the separator is written, so a dropped field leaves no extra space.
    if (field.name.starts_with("log."))
      continue;
    if (!first)
      out += ' ';
    first = false;
    append_field(out, field, colour);
  }
  out += '\n';
}

std::string format_line(std::optional<long long> utc_micros, Level level,
                        const std::vector<std::string>& spans, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields,
                        bool colour) {
  std::string out;
  // The span only points into the initializer list, which outlives this call.
  append_line(out, utc_micros, level, spans, target, message,
              std::span<const Field>(fields.begin(), fields.size()), colour);
  return out;
}

}  // namespace korvane::log
