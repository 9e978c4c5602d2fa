// Test doubles for driving an MCP connection without a process: a byte source that hands out
// a fixed text in small reads, a sink that records every line written, a log capture, and a
// runner that serves one connection on a small thread pool until it ends.
#pragma once

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "mcp/service.hpp"
#include "mcp/transport.hpp"
#include "support/log_capture.hpp"

namespace korvane::test {

// Hands out `text` `chunk` bytes at a time, then the end of input (or a read error).
class StringSource final : public mcp::ByteSource {
 public:
  explicit StringSource(std::string text, std::size_t chunk = 7,
                        std::optional<std::string> error = std::nullopt)
      : text_(std::move(text)), chunk_(chunk), error_(std::move(error)) {}
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    if (at_ == text_.size() && error_)
      return std::unexpected(*error_);
    const std::size_t n = std::min({chunk_, buffer.size(), text_.size() - at_});
    std::copy_n(text_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t chunk_;
  std::optional<std::string> error_;
  std::size_t at_ = 0;
};

// Records each written line (without its line feed); shared with the test.
struct Transcript {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::size_t writes = 0;  // calls that wrote lines
  bool fail_writes = false;

  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }

  // Records one write, which must hold whole lines only.
  mcp::OutputSink::Outcome record(std::string_view bytes) {
    std::lock_guard lock(mutex);
    if (fail_writes)
      return std::unexpected(std::string("Broken pipe (os error 32)"));
    if (bytes.empty() || bytes.back() != '\n') {
      lines.push_back("<not whole lines>");
      return {};
    }
    ++writes;
    while (!bytes.empty()) {
      const auto end = bytes.find('\n');
      lines.emplace_back(bytes.substr(0, end));
      bytes.remove_prefix(end + 1);
    }
    return {};
  }
};

class RecordingSink final : public mcp::OutputSink {
 public:
  explicit RecordingSink(std::shared_ptr<Transcript> transcript)
      : transcript_(std::move(transcript)) {}
  std::optional<Outcome> write(std::string_view bytes) override {
    return transcript_->record(bytes);
  }
  asio::awaitable<Outcome> wait() override { co_return Outcome{}; }

 private:
  std::shared_ptr<Transcript> transcript_;
};

// A client that stops reading: after the first `open_writes` writes, a write is held back
// until `gate()` holds (looked at every millisecond, for at most `patience`); then it and every
// later write go through. `*opened_by_gate` (when given; it outlives the sink) tells whether
// the gate, not the patience, let it go.
class GatedSink final : public mcp::OutputSink {
 public:
  GatedSink(asio::any_io_executor ex, std::shared_ptr<Transcript> transcript,
            std::size_t open_writes, std::function<bool()> gate,
            std::shared_ptr<bool> opened_by_gate = nullptr,
            std::chrono::milliseconds patience = std::chrono::seconds(10))
      : opened_by_gate_(std::move(opened_by_gate)),
        timer_(ex),
        transcript_(std::move(transcript)),
        open_writes_(open_writes),
        gate_(std::move(gate)),
        patience_(patience) {}

  std::optional<Outcome> write(std::string_view bytes) override {
    if (opened_ || writes_ < open_writes_) {
      ++writes_;
      return transcript_->record(bytes);
    }
    held_.assign(bytes);
    return std::nullopt;
  }

  asio::awaitable<Outcome> wait() override {
    const auto until = std::chrono::steady_clock::now() + patience_;
    while (!gate_() && std::chrono::steady_clock::now() < until) {
      timer_.expires_after(std::chrono::milliseconds(1));
      co_await timer_.async_wait(asio::use_awaitable);
    }
    const bool opened = gate_();
    if (opened_by_gate_)
      *opened_by_gate_ = opened;
    opened_ = true;
    co_return transcript_->record(held_);
  }

 private:
  std::shared_ptr<bool> opened_by_gate_;
  asio::steady_timer timer_;
  std::shared_ptr<Transcript> transcript_;
  std::size_t open_writes_;
  std::function<bool()> gate_;
  std::chrono::milliseconds patience_;
  std::size_t writes_ = 0;
  bool opened_ = false;
  std::string held_;
};

using SinkMaker = std::function<std::unique_ptr<mcp::OutputSink>(asio::any_io_executor,
                                                                 std::shared_ptr<Transcript>)>;

struct ServeOutcome {
  std::optional<std::string> handshake_error;  // the failure's description
  std::optional<std::expected<mcp::QuitReason, std::string>> quit;
  std::vector<std::string> lines;  // everything written, in order
  std::size_t writes = 0;          // the calls that wrote them
};

// Serves `input` with `handler` on one event loop thread, as the process does, until the
// connection ends. The input is handed out `chunk` bytes per read by a reader thread.
// `make_sink` makes the output (a RecordingSink when empty).
inline ServeOutcome serve_text(std::shared_ptr<mcp::ServerHandler> handler, std::string input,
                               mcp::ServiceOptions options = {}, std::size_t chunk = 7,
                               const SinkMaker& make_sink = {}) {
  asio::io_context io(1);
  auto transcript = std::make_shared<Transcript>();
  ServeOutcome outcome;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto source = mcp::threaded_input(io.get_executor(),
                                          std::make_unique<StringSource>(std::move(input), chunk));
        if (!source)
          throw std::runtime_error(source.error());
        std::unique_ptr<mcp::OutputSink> sink = make_sink
                                                    ? make_sink(io.get_executor(), transcript)
                                                    : std::make_unique<RecordingSink>(transcript);
        auto running = co_await mcp::serve_server(std::move(handler), std::move(*source),
                                                  std::move(sink), options);
        if (!running) {
          outcome.handshake_error = running.error().description;
          co_return;
        }
        outcome.quit = co_await running->wait();
      },
      [](std::exception_ptr e) {
        if (e)
          std::rethrow_exception(e);
      });
  io.run();
  outcome.lines = transcript->snapshot();
  outcome.writes = transcript->writes;
  return outcome;
}

inline std::string lines_of(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

inline constexpr std::string_view initialize_request =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"test-client","version":"0.1"}}})";

}  // namespace korvane::test
