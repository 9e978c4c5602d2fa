#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "mcp/transport.hpp"
#include "platform/os_error.hpp"

namespace korvane::mcp {

namespace {

constexpr std::size_t read_size = 8 * 1024;
// Reads the thread may run ahead of the loop; then it waits until the loop took one.
constexpr std::size_t read_ahead = 4;

// Wakes the loop side's pending read; lives on the loop and dies with the loop side, so a wake
// posted after that finds nothing to wake.
struct Waker {
  explicit Waker(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
};

// A worker thread's way back to the loop.
struct LoopLink {
  asio::any_io_executor ex;
  std::weak_ptr<Waker> waker;

  // Under the worker's lock: wakes the loop side. Never called once the loop side has closed,
  // so nothing is posted to a loop that may already be gone.
  void wake_loop() {
    asio::post(ex, [weak = waker] {
      if (auto w = weak.lock())
        w->timer.cancel();
    });
  }
};

// Links `shared` to the loop of `ex` and starts `shared->run()` on a thread of its own, then
// makes the loop side from `shared` and its waker. Detached: the thread may sit in a blocking
// call that only the other end finishes, and it owns everything it still touches. Fails, with
// the system's text, when the thread cannot be started.
template <class Side, class Base, class Shared>
std::expected<std::unique_ptr<Base>, std::string> start_worker(asio::any_io_executor ex,
                                                               std::shared_ptr<Shared> shared) {
  auto waker = std::make_shared<Waker>(ex);
  shared->ex = ex;
  shared->waker = waker;
  try {
    std::thread([shared] { shared->run(); }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(platform::os_error_text(e.code().value()));
  }
  return std::make_unique<Side>(std::move(shared), std::move(waker));
}

// What the reader thread and the loop share, under `mutex`.
struct Shared : LoopLink {
  std::unique_ptr<ByteSource> source;  // touched by the reader thread only

  std::mutex mutex;
  std::condition_variable space;
  std::deque<std::string> reads;       // bytes read, not yet taken by the loop
  std::optional<std::string> failure;  // the read error that ended the input
  bool ended = false;                  // the source has no more bytes
  bool closed = false;                 // the loop side is gone: read no more, post nothing

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        space.wait(lock, [&] { return closed || reads.size() < read_ahead; });
        if (closed)
          return;
      }
      std::expected<std::size_t, std::string> got;
      std::string bytes;
      try {
        bytes.resize(read_size);
        got = source->read(bytes);
      } catch (const std::bad_alloc&) {
        got = std::unexpected(std::string("out of memory"));
      }
      std::lock_guard lock(mutex);
      if (closed)
        return;
      if (!got || *got == 0) {
        ended = true;
        if (!got)
          failure = std::move(got.error());
        wake_loop();
        return;
      }
      bytes.resize(*got);
      reads.push_back(std::move(bytes));
      wake_loop();
    }
  }
};

class ThreadedInput final : public InputStream {
 public:
  ThreadedInput(std::shared_ptr<Shared> shared, std::shared_ptr<Waker> waker)
      : shared_(std::move(shared)), waker_(std::move(waker)) {}
  ~ThreadedInput() override { close(); }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(
      std::span<char> buffer) override {
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->reads.empty()) {
          std::string& front = shared_->reads.front();
          const std::size_t n = std::min(buffer.size(), front.size() - taken_);
          std::copy_n(front.data() + taken_, n, buffer.data());
          taken_ += n;
          if (taken_ == front.size()) {
            shared_->reads.pop_front();
            taken_ = 0;
            shared_->space.notify_one();
          }
          co_return n;
        }
        if (shared_->closed || shared_->ended) {
          if (shared_->failure)
            co_return std::unexpected(*shared_->failure);
          co_return std::size_t{0};
        }
      }
      // Woken by the reader thread's post (or by close): its post runs on this loop, so it
      // cannot slip in between the look above and the wait below.
      waker_->timer.expires_at(asio::steady_timer::time_point::max());
      (void)co_await waker_->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
  }

  void close() noexcept override {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed)
        return;
      shared_->closed = true;
      shared_->reads.clear();
    }
    shared_->space.notify_all();
    waker_->timer.cancel();
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Waker> waker_;
  std::size_t taken_ = 0;  // bytes of the front read already handed out
};

}  // namespace

std::expected<std::unique_ptr<InputStream>, std::string> threaded_input(
    asio::any_io_executor ex, std::unique_ptr<ByteSource> source) {
  auto shared = std::make_shared<Shared>();
  shared->source = std::move(source);
  return start_worker<ThreadedInput, InputStream>(ex, std::move(shared));
}

namespace {

// What the writer thread and the loop share, under `mutex`.
struct OutputShared : LoopLink {
  std::unique_ptr<ByteSink> sink;  // touched by the writer thread only

  std::mutex mutex;
  std::condition_variable work;
  std::string job;  // the bytes to write; the thread's own copy, so the loop side may go
  bool has_job = false;
  std::optional<OutputSink::Outcome> done;  // the outcome of the last job, until taken
  bool closed = false;                      // the loop side is gone: write no more, post nothing

  void run() {
    std::string bytes;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return closed || has_job; });
        if (closed)
          return;
        bytes.swap(job);
      }
      OutputSink::Outcome outcome = sink->write(bytes);
      bytes.clear();
      std::lock_guard lock(mutex);
      if (closed)
        return;
      has_job = false;
      done = std::move(outcome);
      wake_loop();
    }
  }
};

class ThreadedOutput final : public OutputSink {
 public:
  ThreadedOutput(std::shared_ptr<OutputShared> shared, std::shared_ptr<Waker> waker)
      : shared_(std::move(shared)), waker_(std::move(waker)) {}
  ~ThreadedOutput() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->work.notify_all();
  }

  std::optional<Outcome> write(std::string_view bytes) override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->job.assign(bytes);
      shared_->has_job = true;
      shared_->done.reset();
    }
    shared_->work.notify_one();
    return std::nullopt;
  }

  asio::awaitable<Outcome> wait() override {
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->done) {
          Outcome outcome = std::move(*shared_->done);
          shared_->done.reset();
          co_return outcome;
        }
      }
      // Woken by the writer thread's post, which runs on this loop: it cannot slip in between
      // the look above and the wait below.
      waker_->timer.expires_at(asio::steady_timer::time_point::max());
      (void)co_await waker_->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
  }

 private:
  std::shared_ptr<OutputShared> shared_;
  std::shared_ptr<Waker> waker_;
};

}  // namespace

std::expected<std::unique_ptr<OutputSink>, std::string> threaded_output(
    asio::any_io_executor ex, std::unique_ptr<ByteSink> sink) {
  auto shared = std::make_shared<OutputShared>();
  shared->sink = std::move(sink);
  return start_worker<ThreadedOutput, OutputSink>(ex, std::move(shared));
}

}  // namespace korvane::mcp
