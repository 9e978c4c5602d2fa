#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "log/format.hpp"
#include "log/log.hpp"
#include "log/stderr.hpp"
#include "platform/environment.hpp"

namespace korvane::log {
namespace {

struct Logger {
  Filter filter;
  bool colour;
  Sink sink;  // empty: standard error
};

// The installed logger. Loggers are never freed: a thread may still be reading the one that
// install() just replaced, and threads may log while the process exits.
std::atomic<const Logger*> current_logger{nullptr};
// The most verbose level the installed filter lets through: the early out of enabled().
std::atomic<int> most_verbose{0};

std::mutex install_mutex;
std::mutex write_mutex;  // one line at a time reaches the sink

std::vector<std::unique_ptr<Logger>>& installed_loggers() {
  static auto* loggers = new std::vector<std::unique_ptr<Logger>>();
  return *loggers;
}

// The spans shown on every line, outermost first. Readers take a snapshot of the names.
struct SpanEntry {
  unsigned long long id;
  std::string name;
};
struct SpanList {
  std::mutex mutex;
  std::vector<SpanEntry> entries;
  std::shared_ptr<const std::vector<std::string>> names =
      std::make_shared<const std::vector<std::string>>();
  unsigned long long next_id = 1;

  void publish() {
    auto snapshot = std::make_shared<std::vector<std::string>>();
    snapshot->reserve(entries.size());
    for (const SpanEntry& entry : entries)
      snapshot->push_back(entry.name);
    names = std::move(snapshot);
  }
};

SpanList& spans() {
  static auto* list = new SpanList();
  return *list;
}

std::shared_ptr<const std::vector<std::string>> span_names() {
  SpanList& list = spans();
  std::lock_guard lock(list.mutex);
  return list.names;
}

const std::vector<std::string> no_spans;

// The installed logger when it lets the event through, else null.
const Logger* logger_for(Level level, std::string_view target) noexcept {
  if (static_cast<int>(level) > most_verbose.load(std::memory_order_relaxed))
    return nullptr;
  const Logger* logger = current_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(level, target) ? logger : nullptr;
}

long long now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void install(Filter filter, bool colour, Sink sink) {
  auto logger = std::make_unique<Logger>(Logger{std::move(filter), colour, std::move(sink)});
  std::lock_guard lock(install_mutex);
  const Logger* raw = logger.get();
  installed_loggers().push_back(std::move(logger));
  most_verbose.store(raw->filter.most_verbose(), std::memory_order_relaxed);
  current_logger.store(raw, std::memory_order_release);
}

void init_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto filter_text = platform::get_env("KORVANE_MCP_LOG");
    Filter filter = Filter::from_environment(filter_text ? filter_text->c_str() : nullptr);
    const auto no_color = platform::get_env("NO_COLOR");
    const bool colour = !no_color || no_color->empty();
    prepare_stderr(colour);
    install(std::move(filter), colour);
  });
}

bool enabled(Level level, std::string_view target) noexcept {
  return logger_for(level, target) != nullptr;
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  const Logger* logger = logger_for(level, target);
  if (logger == nullptr)
    return;
  try {
    const auto names = span_names();
    std::string line;
    line.reserve(160);
    append_line(line, now_micros(), level, names ? *names : no_spans, target, message,
                std::span<const Field>(fields.begin(), fields.size()), logger->colour);
    std::lock_guard lock(write_mutex);
    if (logger->sink) {
      logger->sink(line);
    } else {
      write_stderr(line);
    }
  } catch (...) {
    // A line that cannot be built or written is lost; the caller goes on.
  }
}

Span::Span(Level level, std::string_view name, std::string_view target) {
  if (!enabled(level, target))
    return;
  SpanList& list = spans();
  std::lock_guard lock(list.mutex);
  id_ = list.next_id++;
  list.entries.push_back({id_, std::string(name)});
  list.publish();
}

Span::~Span() {
  if (id_ == 0)
    return;
  SpanList& list = spans();
  std::lock_guard lock(list.mutex);
  std::erase_if(list.entries, [&](const SpanEntry& entry) { return entry.id == id_; });
  try {
    list.publish();
  } catch (...) {
    list.names.reset();  // events then show no spans rather than a closed one
  }
}

}  // namespace korvane::log
