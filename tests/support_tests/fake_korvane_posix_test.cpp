// The fake's stand-in for busy pipe instances, which a socket listener cannot refuse.
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include "bridge/transport.hpp"
#include "support/fake_korvane.hpp"
#include "support/run_loop.hpp"
#include "support/runtime_dir.hpp"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

TEST(FakeKorvane, AConnectionBeyondTheInstancesSeesTheEndOfTheStream) {
  const RuntimeDir runtime;
  FakeOptions options;
  options.endpoint = unique_endpoint();
  options.instances = 1;
  FakeKorvane fake(options);
  const auto outcome = run_loop([&]() -> asio::awaitable<std::string> {
    auto first = bridge::PipeTransport::open(co_await asio::this_coro::executor, options.endpoint);
    auto second = bridge::PipeTransport::open(co_await asio::this_coro::executor, options.endpoint);
    if (!first || !second)
      co_return "<not opened>";
    co_await second->send_line("{}\n");
    auto line = co_await second->receive_line();
    co_return line && !*line ? "<end>" : "<answered>";
  });
  EXPECT_EQ(outcome, "<end>");
  ASSERT_TRUE(fake.wait_until_closed(1, 10s));
  EXPECT_EQ(fake.received(),
            std::vector<std::vector<std::string>>(1));  // no line: the busy one is not recorded
}

}  // namespace
}  // namespace korvane::test
