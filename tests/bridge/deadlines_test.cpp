#include "bridge/deadlines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "support/run_loop.hpp"

namespace korvane::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = ReplyDeadlines::Clock;

// An entry that notes its number when it expires.
struct Probe final : ReplyDeadlines::Entry {
  Probe(ReplyDeadlines& queue, Clock::time_point deadline, int number, std::vector<int>& log)
      : Entry(queue, deadline, &expire), number(number), log(log) {}
  static void expire(Entry& entry) {
    auto& probe = static_cast<Probe&>(entry);
    probe.log.push_back(probe.number);
  }
  int number;
  std::vector<int>& log;
};

TEST(ReplyDeadlines, PassedDeadlinesExpireInTheirOrderAndAnIdleLoopRunsOut) {
  asio::io_context io(1);
  std::vector<int> expired;
  bool distant_expired = true;
  const auto started = Clock::now();
  test::run_loop(io, [&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const ReplyDeadlines::Hold hold(executor);
    ReplyDeadlines& queue = hold.queue();
    const auto now = Clock::now();
    const Probe late(queue, now + 60ms, 3, expired);
    const Probe early(queue, now + 20ms, 1, expired);
    const Probe distant(queue, now + 1h, 9, expired);
    { const Probe taken_out(queue, now + 10ms, 0, expired); }
    asio::steady_timer later(executor, 150ms);
    co_await later.async_wait(asio::use_awaitable);
    EXPECT_TRUE(early.expired());
    distant_expired = distant.expired();
  });
  EXPECT_EQ(expired, (std::vector<int>{1, 3}));
  EXPECT_FALSE(distant_expired);
  // Once nothing holds the queue, its timer (set for the hour-long deadline) keeps nothing
  // waiting.
  EXPECT_LT(Clock::now() - started, 10s);
}

}  // namespace
}  // namespace korvane::bridge
