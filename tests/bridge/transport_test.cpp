#include "bridge/transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "support/fake_korvane.hpp"
#include "support/install_tree.hpp"
#include "support/run_loop.hpp"
#include "support/runtime_dir.hpp"

namespace korvane::bridge {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test::FakeKorvane;
using test::FakeOptions;
using test::FakeStep;
using test::run_loop;

constexpr auto settle = 10s;  // generous: the suite also runs under sanitizers and Wine

FakeOptions endpoint_options() {
  FakeOptions options;
  options.endpoint = test::unique_endpoint();
  return options;
}

class Transport : public ::testing::Test {
 protected:
  // A fake that answers every connection with `script`.
  FakeKorvane& serve(test::FakeScript script) {
    options_.default_script = std::move(script);
    fake_.emplace(options_);
    return *fake_;
  }

  // Opens the pipe and reads every line until the end of the stream or a failure, each as it
  // came, the end as "<end>" and a failure as "<error: TEXT>".
  std::vector<std::string> receive_all() {
    return run_loop(io_, [&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      auto transport = PipeTransport::open(co_await asio::this_coro::executor, options_.endpoint);
      if (!transport)
        co_return std::vector<std::string>{"<not opened>"};
      for (;;) {
        auto line = co_await transport->receive_line();
        if (!line) {
          out.push_back("<error: " + line.error().text + ">");
          if (line.error().kind != IoError::Kind::InvalidData)
            break;  // only a line that is not UTF-8 leaves the stream readable
        } else if (!*line) {
          out.push_back("<end>");
          break;
        } else {
          out.push_back(**line);
        }
      }
      co_return out;
    });
  }

  test::RuntimeDir runtime_;
  FakeOptions options_ = endpoint_options();
  asio::io_context io_{1};
  std::optional<FakeKorvane> fake_;
};

TEST_F(Transport, ReturnsLinesAsTheApplicationSentThem) {
  const std::string long_line = std::string(20000, 'x') + "\n";
  // "é" across the end of the first 8192-byte read: UTF-8 is judged per line, not per read.
  const std::string split_char = std::string(8191, 'a') + "\xC3\xA9\n";
  struct Case {
    const char* desc;
    std::vector<std::string> sent;  // one write each, then the application closes
    std::vector<std::string> received;
  };
  const std::vector<Case> cases = {
      {"two lines in one write", {"one\ntwo\n"}, {"one\n", "two\n", "<end>"}},
      {"a line over several reads", {long_line}, {long_line, "<end>"}},
      {"a line in several writes", {"par", "tial\n"}, {"partial\n", "<end>"}},
      {"a character across reads", {split_char}, {split_char, "<end>"}},
      {"last line without a line feed", {"a\n", "tail"}, {"a\n", "tail", "<end>"}},
      {"nothing at all", {}, {"<end>"}},
      {"carriage return kept", {"x\r\n\n"}, {"x\r\n", "\n", "<end>"}},
      {"a line that is not UTF-8",
       {"ok\n\xFF\xFE\nafter\n"},
       {"ok\n", "<error: stream did not contain valid UTF-8>", "after\n", "<end>"}},
      {"a last line that is not UTF-8",
       {"\xC3"},
       {"<error: stream did not contain valid UTF-8>", "<end>"}},
  };
  for (const Case& c : cases) {
    test::FakeScript script;
    for (const std::string& bytes : c.sent) {
      script.push_back(FakeStep::send(bytes));
      script.push_back(FakeStep::wait(5ms));  // separate writes arrive as separate reads
    }
    script.push_back(FakeStep::close());
    serve(script);
    EXPECT_EQ(receive_all(), c.received) << c.desc;
    fake_.reset();
  }
}

TEST_F(Transport, SendsWholeLinesOfAnyLength) {
  const std::string big = "{\"blob\":\"" + std::string(300000, 'b') + "\"}\n";
  auto& fake = serve({FakeStep::read_any(), FakeStep::send("got it\n")});
  const auto answer = run_loop(io_, [&]() -> asio::awaitable<std::optional<std::string>> {
    auto transport = PipeTransport::open(co_await asio::this_coro::executor, options_.endpoint);
    EXPECT_TRUE(transport);
    if (!transport)
      co_return std::nullopt;
    auto sent = co_await transport->send_line(big);
    EXPECT_TRUE(sent);
    auto line = co_await transport->receive_line();
    co_return line ? *line : std::nullopt;
  });
  EXPECT_EQ(answer, "got it\n");
  ASSERT_TRUE(fake.wait_until_closed(1, settle));
  EXPECT_EQ(fake.received(), std::vector<std::vector<std::string>>{{big}});
}

TEST_F(Transport, ACancelledReadLeavesNothingBehind) {
  // The application answers only after the reader gave up and dropped the transport.
  auto& fake = serve({FakeStep::read_any(), FakeStep::wait(100ms), FakeStep::send("late\n")});
  run_loop(io_, [&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    {
      auto transport = PipeTransport::open(co_await asio::this_coro::executor, options_.endpoint);
      EXPECT_TRUE(transport);
      if (!transport)
        co_return;
      co_await transport->send_line("request\n");
      asio::steady_timer deadline(executor, 20ms);
      auto raced = co_await (transport->receive_line() || deadline.async_wait(asio::use_awaitable));
      EXPECT_EQ(raced.index(), 1u);  // the timer won
    }
    // Give the late answer time to arrive at the closed pipe.
    asio::steady_timer after(executor, 200ms);
    co_await after.async_wait(asio::use_awaitable);
  });
  // Dropping the transport closed the pipe.
  EXPECT_TRUE(fake.wait_until_closed(1, settle));
  EXPECT_EQ(fake.received(), std::vector<std::vector<std::string>>{{"request\n"}});
}

TEST_F(Transport, OpeningAMissingPipeFailsAtOnce) {
  const auto opened = PipeTransport::open(io_.get_executor(), options_.endpoint);
  EXPECT_FALSE(opened);
}

TEST_F(Transport, OpensThePipeOfTheApplicationProgram) {
  // A server in another process of our own user passes the check of who serves the pipe.
  const test::TempDir folder;
  options_.token = "program-token";
  options_.result = R"({"answer":42})";
  test::SpawnOptions spawn;
  spawn.set_env = runtime_.environment();
  auto app = test::FakeKorvaneProcess::start(test::built_file(FAKE_KORVANE_APP), options_,
                                             folder.path(), spawn);
  ASSERT_TRUE(app) << app.error();
  const auto replies = run_loop(io_, [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto transport = PipeTransport::open(co_await asio::this_coro::executor, options_.endpoint);
    if (!transport)
      co_return out;
    for (const char* request :
         {R"({"id":1,"jsonrpc":"2.0","method":"bridge.auth","params":{"token":"program-token"}})"
          "\n",
          R"({"id":2,"jsonrpc":"2.0","method":"service.list","params":{}})"
          "\n"}) {
      co_await transport->send_line(request);
      auto line = co_await transport->receive_line();
      out.push_back(line && *line ? **line : "<none>");
    }
    co_return out;
  });
  EXPECT_EQ(replies, (std::vector<std::string>{test::result_line(1, R"({"ok":true})"),
                                               test::result_line(2, R"({"answer":42})")}));
  EXPECT_TRUE(app->wait_until_closed(1, settle));
  EXPECT_EQ(app->received().size(), 1u);
  EXPECT_EQ(app->problems(), std::vector<std::string>{});
  EXPECT_EQ(app->stop(settle), 0u);
}

}  // namespace
}  // namespace korvane::bridge
