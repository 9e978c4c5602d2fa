// A private place for the bridge pipe of one test. In the POSIX layer the pipe is a socket in
// $XDG_RUNTIME_DIR, which this points at a fresh folder while it lives (and restores after),
// so tests can run in parallel; Windows pipe names are global, where it does nothing and
// tests use unique_endpoint() (support/fake_korvane.hpp) instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvane::test {

class RuntimeDir {
 public:
  RuntimeDir();
  ~RuntimeDir();
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;

  // "XDG_RUNTIME_DIR=<folder>" for a child process's SpawnOptions::set_env; empty on Windows.
  [[nodiscard]] std::vector<std::string> environment() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvane::test
