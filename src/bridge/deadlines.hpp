// The reply deadlines of every bridge connection on one loop, kept by one timer. A wait for a
// reply line adds its deadline and takes it out again when the line has come; a deadline that
// passes first runs its wait's expiry on the loop.
//
// All waits have the same length as a rule, so a new deadline lies after those before it: the
// timer is set anew (a system call) only when a deadline earlier than the one it is set for
// comes, or when it fires, not for every wait. A timer set for a deadline that was taken out
// fires early and is then set for the next one. While no connection holds the queue, its timer
// is not set, so that the loop can run out of work.
//
// Everything runs on the loop's one thread; nothing here takes a lock.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/steady_timer.hpp>

namespace korvane::bridge {

class ReplyDeadlines final : public asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;

  // One wait's deadline, in the queue while it lives (a coroutine frame holds it, so it leaves
  // the queue also when the wait is abandoned).
  class Entry {
   public:
    // `expire` runs once when `deadline` passes before the entry is destroyed.
    Entry(ReplyDeadlines& queue, Clock::time_point deadline, void (*expire)(Entry&));
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();

    [[nodiscard]] bool expired() const noexcept { return expired_; }

   private:
    friend class ReplyDeadlines;
    ReplyDeadlines& queue_;
    Clock::time_point deadline_;
    void (*expire_)(Entry&);
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    bool queued_ = false;
    bool expired_ = false;
  };

  // A connection's hold on the queue of its loop: while there is one, the timer stays set for
  // the earliest deadline even when no wait is under way.
  class Hold {
   public:
    // The queue of the loop that `executor` belongs to (an io_context's).
    explicit Hold(const asio::any_io_executor& executor);
    Hold(Hold&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

    [[nodiscard]] ReplyDeadlines& queue() const noexcept { return *queue_; }

   private:
    void release() noexcept;
    ReplyDeadlines* queue_;
  };

  using key_type = ReplyDeadlines;
  static inline asio::execution_context::id id;
  explicit ReplyDeadlines(asio::execution_context& context);

 private:
  void shutdown() override;
  void add(Entry& entry);
  void remove(Entry& entry) noexcept;
  void set_timer(Clock::time_point at);
  void on_timer();
  void release() noexcept;

  // Made with the service, so that the timer's own service is there before this one and goes
  // after it.
  std::optional<asio::steady_timer> timer_;
  std::optional<Clock::time_point> timer_at_;  // when the timer fires, if it is set
  Entry* first_ = nullptr;                     // the entries by deadline, earliest first
  Entry* last_ = nullptr;
  unsigned long holds_ = 0;
};

}  // namespace korvane::bridge
