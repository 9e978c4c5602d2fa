// Takes the process's log lines while alive, for tests that check events.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace korvane::test {

// Captures every log line (without colour) while alive.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace") : lines_(std::make_shared<Lines>()) {
    log::install(*log::Filter::parse(filter), false, [lines = lines_](std::string_view line) {
      std::lock_guard lock(lines->mutex);
      lines->text.emplace_back(line);
    });
  }
  ~LogCapture() {
    log::install(*log::Filter::parse(""), false, [](std::string_view) {});
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->text;
  }
  // Lines that contain `part`.
  std::vector<std::string> matching(std::string_view part) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos)
        out.push_back(line);
    }
    return out;
  }

 private:
  struct Lines {
    mutable std::mutex mutex;
    std::vector<std::string> text;
  };
  std::shared_ptr<Lines> lines_;
};

}  // namespace korvane::test
