/*
 * Swaps descriptor 2 for a temporary file and keeps a duplicate of the old one, which finish()
 * puts back before it reads the file from the start and deletes it. The destructor calls finish()
 * as well, so a file of -1 marks the work as done and makes the second call return an empty
 * string.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "log/stderr_capture.hpp"

namespace korvane::log {

struct StderrCapture::State {
  int file = -1;
  int saved = -1;
  std::string path;
};

StderrCapture::StderrCapture() : state_(new State) {
  // mkstemp overwrites the six X characters in place, so the name is kept for unlink only after
  // the call.
  std::string path = "/tmp/korvane-log-test-XXXXXX";
  state_->file = ::mkstemp(path.data());
  if (state_->file < 0)
    throw std::runtime_error("mkstemp failed");
  state_->path = path;
  state_->saved = ::dup(STDERR_FILENO);
  ::dup2(state_->file, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  finish();
  delete state_;
}

std::string StderrCapture::finish() {
  if (state_->file < 0)
    return {};
  ::dup2(state_->saved, STDERR_FILENO);
  ::close(state_->saved);
  std::string text;
  char buffer[65536];
  ::lseek(state_->file, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(state_->file, buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  ::close(state_->file);
  ::unlink(state_->path.c_str());
  state_->file = -1;
  return text;
}

void set_env(const char* name, const char* value) {
  ::setenv(name, value, 1);
}

}  // namespace korvane::log
