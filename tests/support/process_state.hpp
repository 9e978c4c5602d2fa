// The state behind a Process, shared by its platform-neutral and per-platform parts.
#pragma once

#include <optional>
#include <thread>

#include "support/output_buffer.hpp"
#include "support/process.hpp"

namespace korvane::test {

struct Process::State {
  ~State();  // releases the platform's handle of the child

#ifdef _WIN32
  void* process = nullptr;  // HANDLE
  void* input = nullptr;    // HANDLE of our end of the child's standard input
#else
  int pid = -1;
  int input = -1;  // our end of the child's standard input
  // A handle of the child's end of a socket pair on its standard streams, held until the child
  // exits (it would keep our reading end from ever seeing the end), and what it showed then.
  int child_end = -1;
  std::optional<bool> child_end_non_blocking;
#endif
  OutputBuffer out;
  OutputBuffer err;
  std::thread out_drain;
  std::thread err_drain;
  std::optional<std::uint32_t> status;  // set once the child has been waited for
};

}  // namespace korvane::test
