#include "bridge/deadlines.hpp"

#include <system_error>

#include <asio/error.hpp>
#include <asio/io_context.hpp>

namespace korvane::bridge {

ReplyDeadlines::Entry::Entry(ReplyDeadlines& queue, Clock::time_point deadline,
                             void (*expire)(Entry&))
    : queue_(queue), deadline_(deadline), expire_(expire) {
  queue_.add(*this);
}

ReplyDeadlines::Entry::~Entry() {
  queue_.remove(*this);
}

ReplyDeadlines::Hold::Hold(const asio::any_io_executor& executor)
    : queue_(&asio::use_service<ReplyDeadlines>(asio::query(executor, asio::execution::context))) {
  ++queue_->holds_;
}

ReplyDeadlines::Hold& ReplyDeadlines::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::exchange(other.queue_, nullptr);
  }
  return *this;
}

ReplyDeadlines::Hold::~Hold() {
  release();
}

void ReplyDeadlines::Hold::release() noexcept {
  if (queue_ != nullptr)
    std::exchange(queue_, nullptr)->release();
}

void ReplyDeadlines::release() noexcept {
  if (--holds_ == 0 && first_ == nullptr && timer_at_ && timer_) {
    timer_at_.reset();
    timer_->cancel();
  }
}

ReplyDeadlines::ReplyDeadlines(asio::execution_context& context)
    : asio::execution_context::service(context) {
  // The bridge's coroutines run on an io_context.
  timer_.emplace(static_cast<asio::io_context&>(context));
}

void ReplyDeadlines::shutdown() {
  timer_.reset();
  timer_at_.reset();
}

void ReplyDeadlines::add(Entry& entry) {
  // From the back: a new deadline normally lies after every other one.
  Entry* before = last_;
  while (before != nullptr && before->deadline_ > entry.deadline_)
    before = before->prev_;
  entry.prev_ = before;
  entry.next_ = before != nullptr ? before->next_ : first_;
  (entry.next_ != nullptr ? entry.next_->prev_ : last_) = &entry;
  (before != nullptr ? before->next_ : first_) = &entry;
  entry.queued_ = true;
  if (!timer_at_ || entry.deadline_ < *timer_at_)
    set_timer(entry.deadline_);
}

void ReplyDeadlines::remove(Entry& entry) noexcept {
  if (!entry.queued_)
    return;
  (entry.prev_ != nullptr ? entry.prev_->next_ : first_) = entry.next_;
  (entry.next_ != nullptr ? entry.next_->prev_ : last_) = entry.prev_;
  entry.prev_ = entry.next_ = nullptr;
  entry.queued_ = false;
}

void ReplyDeadlines::set_timer(Clock::time_point at) {
  if (!timer_)
    return;  // the loop is shutting down
  timer_at_ = at;
  // A wait still pending on the timer ends with operation_aborted and is ignored.
  timer_->expires_at(at);
  timer_->async_wait([this](const std::error_code& error) {
    if (error != asio::error::operation_aborted)
      on_timer();
  });
}

void ReplyDeadlines::on_timer() {
  timer_at_.reset();
  // The timer may fire for a deadline that was taken out, or a little before its time: only
  // the deadlines that have passed by the clock expire.
  const Clock::time_point now = Clock::now();
  while (first_ != nullptr && first_->deadline_ <= now) {
    Entry& passed = *first_;
    remove(passed);
    passed.expired_ = true;
    passed.expire_(passed);
  }
  if (first_ != nullptr)
    set_timer(first_->deadline_);
}

}  // namespace korvane::bridge
