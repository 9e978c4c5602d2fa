/*
 * Passes a child's output from the thread that drains it to the test that reads it. One mutex
 * guards the bytes, both offsets and the end flag; append and finish change them and then wake the
 * readers, which recheck the state after each wake-up.
 */
#include "support/output_buffer.hpp"

namespace korvane::test {

void OutputBuffer::append(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    data_.append(bytes);
  }
  changed_.notify_all();
}

void OutputBuffer::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

std::optional<std::string> OutputBuffer::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Bytes already searched are skipped: after "ab" scanned_ is 2, so when "c\n" follows, the
    // search starts at 2, finds 3 and returns "abc".
    const std::size_t newline = data_.find('\n', std::max(read_, scanned_));
    if (newline != std::string::npos) {
      std::string line = data_.substr(read_, newline - read_);
      read_ = scanned_ = newline + 1;
      if (read_ == data_.size()) {  // keep the buffer small while a test reads line by line
        data_.clear();
        read_ = scanned_ = 0;
      }
      return line;
    }
    scanned_ = data_.size();
    if (finished_) {
      if (read_ == data_.size())
        return std::nullopt;
      std::string rest = data_.substr(read_);
      read_ = scanned_ = data_.size();
      return rest;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    changed_.wait_until(lock, deadline);
  }
}

std::string OutputBuffer::read_all(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return finished_; });
  std::string rest = data_.substr(read_);
  // After a timeout this also drops what was returned, so later bytes start a fresh buffer.
  data_.clear();
  read_ = scanned_ = 0;
  return rest;
}

}  // namespace korvane::test
