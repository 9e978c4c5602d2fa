#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "log/log.hpp"

namespace korvane::log {
namespace {

// Standard error is a pipe whose reader has gone: the line is lost and the process goes on.
// Runs in a child process, so that this process's one-time set-up stays untouched.
TEST(StandardErrorTest, ClosedPipeLosesTheLine) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0)
          std::_Exit(2);
        ::close(ends[0]);
        ::dup2(ends[1], STDERR_FILENO);
        init_logging();
        event(Level::Info, "korvane_mcp", "into the void");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvane::log
