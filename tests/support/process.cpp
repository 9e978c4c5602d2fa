#include "support/process.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include "support/process_state.hpp"

namespace korvane::test {

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;

Process::~Process() {
  if (!state_)
    return;
  if (!state_->status) {
    kill();
    wait(std::chrono::hours(1));
  }
  close_input();
  resume_output();
  state_->out_drain.join();
  state_->err_drain.join();
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The local's destructor ends the old child and joins its threads; destroying a State with
    // joinable threads would terminate the test program.
    Process dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Process::write_line(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  return write(bytes);
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  return state_->out.read_line(timeout);
}

std::optional<std::string> Process::read_error_line(std::chrono::milliseconds timeout) {
  return state_->err.read_line(timeout);
}

std::string Process::read_all_output(std::chrono::milliseconds timeout) {
  return state_->out.read_all(timeout);
}

std::string Process::read_all_error(std::chrono::milliseconds timeout) {
  return state_->err.read_all(timeout);
}

void Process::pause_output() {
  state_->out_gate.pause();
}

void Process::resume_output() {
  state_->out_gate.resume();
}

bool Process::wait_until_output_full(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    if (output_full())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

}  // namespace korvane::test
