/*
 * Turns directive text such as "info,net=debug" into a filter and decides whether an event of a
 * given level and target passes. Parsing sorts the directives by falling target length and records
 * the most verbose level among them. The check relies on both: events beyond that level are
 * refused at once, and otherwise the first directive that matches decides.
 */
#include <algorithm>
#include <array>
#include <cctype>

#include "log/log.hpp"
#include "platform/unicode.hpp"

namespace korvane::log {
namespace {

// The level a directive names, 0 for "off"; nothing when the word is no level name.
std::optional<int> parse_level(std::string_view word) {
  // The index is the returned level, so the order must stay that of Level, with "off" at 0. Names
  // must be lower case because only the word is folded: "WARN" gives 2.
  static constexpr std::array<std::string_view, 6> kNames = {"off",  "error", "warn",
                                                             "info", "debug", "trace"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const std::string_view name = kNames[i];
    if (word.size() == name.size() &&
        std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// A target prefix: a non-empty name without the characters of other directive forms (span and
// field filters, which this filter does not know) and without white space.
bool is_target(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    return c == '=' || c == '[' || c == ']' || c == '{' || c == '}' ||
           std::isspace(static_cast<unsigned char>(c));
  });
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  std::vector<Directive> parsed;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      // A bare level keeps this target empty, which is a prefix of every target.
      std::string_view target;
      std::string_view level_word = piece;
      if (equals != std::string_view::npos) {
        target = piece.substr(0, equals);
        level_word = piece.substr(equals + 1);
        if (!is_target(target))
          return std::nullopt;
      }
      const std::optional<int> level = parse_level(level_word);
      if (!level)
        return std::nullopt;
      // Of two directives for the same target the later one holds.
      std::erase_if(parsed, [&](const Directive& d) { return d.target == target; });
      parsed.push_back({std::string(target), *level});
    }
    if (comma == std::string_view::npos)
      break;
    text.remove_prefix(comma + 1);
  }
  // Longest target first, so that the first match in enabled() is the most specific.
  std::stable_sort(parsed.begin(), parsed.end(), [](const Directive& a, const Directive& b) {
    return a.target.size() > b.target.size();
  });
  for (const Directive& d : parsed)
    filter.most_verbose_ = std::max(filter.most_verbose_, d.max_level);
  filter.directives_ = std::move(parsed);
  return filter;
}

Filter Filter::info() {
  Filter filter;
  // Set together with most_verbose_, which enabled() tests first; left at 0, it would refuse every
  // event.
  filter.directives_.push_back({std::string(), static_cast<int>(Level::Info)});
  filter.most_verbose_ = static_cast<int>(Level::Info);
  return filter;
}

Filter Filter::from_environment(const char* value) {
  if (value == nullptr)
    return info();
  const std::string_view text(value);
  if (!platform::is_valid_utf8(text))
    return info();
  // An empty value is not rejected: it parses to a filter without directives, so info does not
  // apply.
  return parse(text).value_or(info());
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  const int wanted = static_cast<int>(level);
  if (wanted > most_verbose_)
    return false;
  // The first match is final even when it refuses: with "info,net=off" an error from "net::tcp"
  // fails at 1 <= 0 and never reaches info.
  for (const Directive& d : directives_) {
    if (target.starts_with(d.target))
      return wanted <= d.max_level;
  }
  return false;
}

}  // namespace korvane::log
