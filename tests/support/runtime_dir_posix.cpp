/*
 * Swaps the process-wide XDG_RUNTIME_DIR for a temporary folder on construction and puts the
 * earlier value back, or removes the variable, on destruction.
 */
#include <cstdlib>
#include <optional>

#include "support/install_tree.hpp"
#include "support/runtime_dir.hpp"

namespace korvane::test {

struct RuntimeDir::State {
  TempDir folder;
  // Empty when the variable was unset, which is not the same as set to nothing.
  std::optional<std::string> saved;
};

RuntimeDir::RuntimeDir() : state_(std::make_unique<State>()) {
  if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
    state_->saved = old;
  ::setenv("XDG_RUNTIME_DIR", state_->folder.path().c_str(), 1);
}

RuntimeDir::~RuntimeDir() {
  if (state_->saved)
    ::setenv("XDG_RUNTIME_DIR", state_->saved->c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

std::vector<std::string> RuntimeDir::environment() const {
  return {"XDG_RUNTIME_DIR=" + state_->folder.path().string()};
}

}  // namespace korvane::test
