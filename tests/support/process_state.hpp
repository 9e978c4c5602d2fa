// The state behind a Process, shared by its platform-neutral and per-platform parts.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "support/output_buffer.hpp"
#include "support/process.hpp"

namespace korvane::test {

// Lets a test hold a drain thread back between two reads.
class DrainGate {
 public:
  void pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    changed_.notify_all();
  }
  // Called by the drain thread before each read: returns once the gate is open.
  void wait_open() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !paused_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
};

struct Process::State {
  ~State();  // releases the platform's handles of the child and of our pipe ends

#ifdef _WIN32
  void* process = nullptr;  // HANDLE
  void* input = nullptr;    // HANDLE of our end of the child's standard input
  // HANDLEs of our ends of the child's standard output and error: read by the drain threads,
  // closed with the state, so the pipe can be looked at as long as the Process lives.
  void* output = nullptr;
  void* error = nullptr;
#else
  int pid = -1;
  int input = -1;  // our end of the child's standard input
  // Our ends of the child's standard output and error: read by the drain threads, closed with
  // the state, so the pipe can be looked at as long as the Process lives.
  int output = -1;
  int error = -1;
  // A handle of the child's end of a socket pair on its standard streams, held until the child
  // exits (it would keep our reading end from ever seeing the end), and what it showed then.
  int child_end = -1;
  std::optional<bool> child_end_non_blocking;
#endif
  OutputBuffer out;
  OutputBuffer err;
  DrainGate out_gate;  // standard error is never held back
  std::thread out_drain;
  std::thread err_drain;
  std::optional<std::uint32_t> status;  // set once the child has been waited for
};

}  // namespace korvane::test
