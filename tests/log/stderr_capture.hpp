// Test helpers: standard error redirected into a temporary file, and environment changes.
#pragma once

#include <string>

namespace korvane::log {

// Sends standard error to a temporary file from construction until finish(), which restores
// it and returns what was written.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string finish();

 private:
  struct State;
  State* state_;
};

void set_env(const char* name, const char* value);

}  // namespace korvane::log
