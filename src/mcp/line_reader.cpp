/*
 * A detached thread reads blocks from the source, splits them into lines and queues them for the
 * consumer, calling the waker after each item. The queue and its lock live in a shared block owned
 * by both the reader object and the thread, so either may go first.
 */
#include "mcp/line_reader.hpp"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "mcp/line_splitter.hpp"

namespace korvane::mcp {

struct LineReader::Shared {
  std::unique_ptr<ByteSource> source;
  std::mutex mutex;
  std::condition_variable space;
  std::deque<InputItem> items;
  bool closed = false;  // the consumer is gone: drop everything, wake nobody
  // Runs with `mutex` held, so it must not call try_next itself: that would lock the same mutex
  // twice.
  std::function<void()> waker;

  // Queues one item, waiting for room; false once the consumer is gone.
  bool hand_over(InputItem item) {
    std::unique_lock lock(mutex);
    // Testing `closed` here lets the destructor release a thread stuck on a full queue.
    space.wait(lock, [&] { return closed || items.size() < capacity; });
    if (closed)
      return false;
    items.push_back(std::move(item));
    // The waker is called under the lock so that it never runs after the consumer closed.
    waker();
    return true;
  }

  void run() {
    LineSplitter splitter;
    std::vector<std::string> lines;
    std::array<char, read_size> buffer;
    for (;;) {
      auto got = source->read(buffer);
      if (!got || *got == 0) {
        // An unfinished last line is delivered before the end marker, even when the read failed.
        splitter.finish(lines);
        for (auto& line : lines) {
          if (!hand_over(std::move(line)))
            return;
        }
        hand_over(EndOfInput{got ? std::nullopt : std::optional<std::string>(got.error())});
        return;
      }
      splitter.feed(std::string_view(buffer.data(), *got), lines);
      for (auto& line : lines) {
        if (!hand_over(std::move(line)))
          return;
      }
      lines.clear();
    }
  }
};

LineReader::LineReader(std::unique_ptr<ByteSource> source, std::function<void()> waker)
    : shared_(std::make_shared<Shared>()) {
  shared_->source = std::move(source);
  shared_->waker = std::move(waker);
  // The source and waker must be set before this point, as the thread uses them without further
  // synchronisation.
  std::thread([shared = shared_] { shared->run(); }).detach();
}

LineReader::~LineReader() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->items.clear();
  }
  shared_->space.notify_all();
}

std::optional<InputItem> LineReader::try_next() {
  std::optional<InputItem> item;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->items.empty())
      return item;
    item = std::move(shared_->items.front());
    shared_->items.pop_front();
  }
  shared_->space.notify_one();
  return item;
}

}  // namespace korvane::mcp
