// The framing over a scripted stream, for the failures a real pipe does not produce on demand.
#include "bridge/transport_stream.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "support/run_loop.hpp"

namespace korvane::bridge {
namespace {

// What each read returns and how many bytes each write takes, in turn.
struct Script {
  // Each read pops the front entry, so a test must script at least as many reads as the transport
  // makes. Bytes that don't fit the reader's buffer are dropped, not kept for the next read.
  std::deque<std::pair<asio::error_code, std::string>> reads;
  // Upper limits: a write takes the smaller of its entry and the bytes offered.
  std::deque<std::size_t> writes;
  std::string written;
};

// Stands in for a socket. The script is shared, so a test can still inspect it after the stream
// has moved into the transport.
class ScriptedStream {
 public:
  using executor_type = asio::any_io_executor;
  ScriptedStream(executor_type executor, std::shared_ptr<Script> script)
      : executor_(std::move(executor)), script_(std::move(script)) {}
  executor_type get_executor() { return executor_; }
  // Nothing to cancel: a step has already run by the time its completion is queued.
  void cancel(asio::error_code&) {}

  template <class Buffer, class Token>
  auto async_read_some(const Buffer& into, Token&& token) {
    return complete(std::forward<Token>(token), [this, into] {
      auto [error, bytes] = script_->reads.front();
      script_->reads.pop_front();
      return std::pair(error, asio::buffer_copy(into, asio::buffer(bytes)));
    });
  }
  template <class Buffer, class Token>
  auto async_write_some(const Buffer& from, Token&& token) {
    return complete(std::forward<Token>(token), [this, from] {
      const std::size_t taken = std::min(script_->writes.front(), from.size());
      script_->writes.pop_front();
      script_->written.append(static_cast<const char*>(from.data()), taken);
      return std::pair(asio::error_code(), taken);
    });
  }

 private:
  template <class Token, class Step>
  auto complete(Token&& token, Step step) {
    // The step runs on initiation, but its handler is posted, because asio forbids calling a
    // handler from inside the initiating function.
    return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(
        [this, step](auto handler) {
          auto [error, count] = step();
          asio::post(executor_, [handler = std::move(handler), error, count]() mutable {
            std::move(handler)(error, count);
          });
        },
        token);
  }

  executor_type executor_;
  std::shared_ptr<Script> script_;
};

using Stub = detail::StreamTransport<ScriptedStream>;

TEST(LineFraming, AWriteThatTakesNothingFailsWithWriteZero) {
  auto script = std::make_shared<Script>();
  // Of the six bytes in "hello\n" the first write takes 3; the second is offered "lo\n" and takes
  // 0, which must end the send rather than loop forever.
  script->writes = {3, 0};
  asio::io_context io(1);
  Stub transport(ScriptedStream(io.get_executor(), script));
  const auto sent = test::run_loop(io, [&] { return transport.send_line("hello\n"); });
  EXPECT_EQ(sent, std::unexpected(IoError::write_zero()));
  EXPECT_EQ(script->written, "hel");  // what was written stays written
}

TEST(LineFraming, AFailedReadDropsThePartialLine) {
  const auto aborted = make_error_code(asio::error::connection_aborted);
  auto script = std::make_shared<Script>();
  // "part" has no line feed, so the transport has to read again and meets the error.
  script->reads = {{{}, "part"}, {aborted, ""}};
  asio::io_context io(1);
  Stub transport(ScriptedStream(io.get_executor(), script));
  const auto line = test::run_loop(io, [&] { return transport.receive_line(); });
  EXPECT_EQ(line, std::unexpected(IoError::from_os(aborted.value())));
  // Only the suffix is compared, since the system's wording before it differs between platforms.
  EXPECT_TRUE(line.error().text.ends_with(" (os error " + std::to_string(aborted.value()) + ")"));
}

}  // namespace
}  // namespace korvane::bridge
