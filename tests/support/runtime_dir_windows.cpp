/*
 * Fulfils the interface with an empty state and leaves the environment untouched.
 */
#include "support/runtime_dir.hpp"

namespace korvane::test {

struct RuntimeDir::State {};

RuntimeDir::RuntimeDir() = default;
RuntimeDir::~RuntimeDir() = default;

std::vector<std::string> RuntimeDir::environment() const {
  return {};
}

}  // namespace korvane::test
