#include "bridge/transport.hpp"

#include <gtest/gtest.h>

#include "support/run_loop.hpp"

namespace korvane::bridge {
namespace {

using test::run_loop;

TEST(PipeTransport, OpeningAMissingPipeFailsAtOnce) {
  auto opened = run_loop([]() { return PipeTransport::open(R"(\\.\pipe\korvane.test.missing)"); });
  EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace korvane::bridge
