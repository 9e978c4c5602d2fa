// Standard input and output on one socket (as a socket-activated or inetd-style parent starts
// it): the server reads the socket on its event loop, answers on the same socket although its
// open file is then non-blocking, and leaves it in blocking mode when it exits.
#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace korvane::test {
namespace {

TEST_F(ServerTest, SocketOnStandardInputAndOutputIsServedAndLeftBlocking) {
  start({.stdio_socket = true});
  initialize();
  // A burst larger than a socket buffer, so that answers must wait for room to be written.
  constexpr int pings = 2000;
  std::string burst;
  for (int i = 1; i <= pings; ++i)
    burst += request(std::to_string(i), "ping",
                     R"({"_meta":{"pad":")" + std::string(200, 'x') + R"("}})") +
             "\n";
  ASSERT_TRUE(server().write(burst));
  const auto by_id = answers(pings);
  ASSERT_EQ(by_id.size(), static_cast<std::size_t>(pings));
  for (int i = 1; i <= pings; i += 499)
    EXPECT_EQ(by_id.at(std::to_string(i)), result(std::to_string(i), "{}"));
  EXPECT_EQ(finish(), 0u);
  EXPECT_EQ(server().input_left_non_blocking(), false);
}

}  // namespace
}  // namespace korvane::test
