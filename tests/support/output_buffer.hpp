// What a child wrote on one output stream, filled by a drain thread and read by the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::test {

class OutputBuffer {
 public:
  // Called by the drain thread with each chunk read, then once at the end of the stream.
  void append(std::string_view bytes);
  void finish();

  // The next line without its line feed; at the end of the stream an unterminated rest counts
  // as a last line. Nothing when the stream has ended or the deadline passed first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Waits for the end of the stream (or the deadline) and returns everything not yet read.
  std::string read_all(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string data_;
  std::size_t read_ = 0;     // bytes of data_ already handed out
  std::size_t scanned_ = 0;  // bytes of data_ known to hold no line feed
  bool finished_ = false;
};

}  // namespace korvane::test
