// The bridge client against the fake bridge fastbridge (../shared/bench beside the repository),
// as ratios measured in one run, alternating (A B B A ...):
//   one whole BridgeConfig::call (token, connect, authenticate, request, reply, close), one after
//   another, beside the fake's own sequential C client (`fastbridge --bench`), whose time per
//   connection is the least such an exchange costs here        goal: within 1.3x at the median
//   1,000 calls spawned at once on the one io_context, beside 1,000 one after another: all
//   complete and succeed, in less wall time                      goal: ratio under 1
//
//   bench_bridge FASTBRIDGE TOKEN_FILE [--rounds R] [--calls N] [--concurrent C] [--bursts K]
// The fake serves `korvane.bridge` in $XDG_RUNTIME_DIR (bench/bridge/run.sh starts it). A
// sequential sample is the mean time per connection of N calls (default 500), in R rounds
// (default 20); a concurrent sample is the wall time of C calls (default 1000), in K rounds
// (default 10). Exit status 1 when a call failed.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "bridge/bridge.hpp"
#include "bridge/unix_endpoint.hpp"
#include "log/log.hpp"

extern char** environ;

namespace {

namespace bridge = korvane::bridge;
namespace json = korvane::json;
using Clock = std::chrono::steady_clock;

// The request fastbridge's own client sends after authenticating.
constexpr const char* method = "service.list";

struct Options {
  std::string fastbridge;
  std::string token_file;
  int rounds = 20;
  int calls = 500;
  int concurrent = 1000;
  int bursts = 10;
};

// What the calls of a run came to: successes, and failures by kind.
struct Tally {
  long ok = 0;
  long wrong_result = 0;  // a success without the fake's "services" array
  std::array<long, 6> failed{};

  void count(const bridge::BridgeResult& result) {
    if (!result)
      ++failed[static_cast<std::size_t>(result.error().kind())];
    else if (result->value().find("services") == nullptr)
      ++wrong_result;
    else
      ++ok;
  }
  [[nodiscard]] long failures() const {
    long n = wrong_result;
    for (long f : failed)
      n += f;
    return n;
  }
};

constexpr std::array<const char*, 6> kind_names = {"NotRunning", "AuthFailed", "Timeout",
                                                   "Rpc",        "Protocol",   "Io"};

struct Samples {
  std::vector<double> values;

  void sort() { std::sort(values.begin(), values.end()); }
  // The q-quantile of the sorted values, interpolated between neighbouring ranks.
  [[nodiscard]] double quantile(double q) const {
    if (values.empty())
      return 0;
    const double pos = q * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    if (lo + 1 >= values.size())
      return values.back();
    return values[lo] + (pos - static_cast<double>(lo)) * (values[lo + 1] - values[lo]);
  }
};

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

asio::awaitable<void> call_once(const bridge::BridgeConfig* config, Tally* tally) {
  auto calling = config->call(method, json::Value(json::Object()));
  const bridge::BridgeResult result = co_await std::move(calling);
  tally->count(result);
}

asio::awaitable<void> calls_in_turn(const bridge::BridgeConfig* config, int count, Tally* tally) {
  for (int i = 0; i < count; ++i) {
    auto calling = call_once(config, tally);
    co_await std::move(calling);
  }
}

// A coroutine that throws ends the benchmark.
void rethrow(const std::exception_ptr& error) {
  if (error)
    std::rethrow_exception(error);
}

// Runs everything spawned on `io` to its end; the wall time since `start` in microseconds.
double finish(asio::io_context& io, Clock::time_point start) {
  io.run();
  const double elapsed = micros_since(start);
  io.restart();
  return elapsed;
}

double sequential_calls(asio::io_context& io, const bridge::BridgeConfig& config, int count,
                        Tally& tally) {
  const auto start = Clock::now();
  asio::co_spawn(io, calls_in_turn(&config, count, &tally), rethrow);
  return finish(io, start);
}

double concurrent_calls(asio::io_context& io, const bridge::BridgeConfig& config, int count,
                        Tally& tally) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    asio::co_spawn(io, call_once(&config, &tally), rethrow);
  return finish(io, start);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_bridge: %s\n", what);
  std::exit(2);
}

// The fake's own sequential client over `count` connections: its microseconds per connection.
double fastbridge_client(const Options& options, const std::string& socket, int count) {
  int out[2];
  if (::pipe(out) != 0)
    fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string count_text = std::to_string(count);
  const char* argv[] = {options.fastbridge.c_str(), "--bench", socket.c_str(), count_text.c_str(),
                        nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0)
    fail("cannot start fastbridge --bench");
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  double per_connection = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "fastbridge bench: %*d connections, %lf us", &per_connection) != 1)
    fail(("fastbridge --bench failed: " + text).c_str());
  return per_connection;
}

void print_header() {
  std::printf("%-34s %-20s %5s %9s |%9s %9s %9s %9s %9s\n", "", "", "n", "median", "p10", "p25",
              "p50", "p75", "p90");
}

void print_row(const char* title, const char* who, Samples& s) {
  s.sort();
  std::printf("%-34s %-20s %5zu %9.1f |%9.1f %9.1f %9.1f %9.1f %9.1f\n", title, who,
              s.values.size(), s.quantile(0.5), s.quantile(0.1), s.quantile(0.25), s.quantile(0.5),
              s.quantile(0.75), s.quantile(0.9));
}

// Prints the ratio of the medians of `a` to `b` and whether it stays within `goal` (at or
// under it, or strictly under it).
void print_ratio(const char* what, const Samples& a, const Samples& b, double goal, bool strict) {
  const double ratio = a.quantile(0.5) / b.quantile(0.5);
  const bool met = strict ? ratio < goal : ratio <= goal;
  std::printf("%-34s ratio of medians %s: %.2f   (goal %s %.1f: %s)\n", "", what, ratio,
              strict ? "<" : "<=", goal, met ? "met" : "MISSED");
}

int parse_count(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 1'000'000)
    fail("counts are whole numbers from 1 to 1000000");
  return static_cast<int>(value);
}

constexpr const char* usage =
    "usage: bench_bridge FASTBRIDGE TOKEN_FILE [--rounds R] [--calls N] [--concurrent C] "
    "[--bursts K]";

Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--rounds" && has_value)
      options.rounds = parse_count(argv[++i]);
    else if (arg == "--calls" && has_value)
      options.calls = parse_count(argv[++i]);
    else if (arg == "--concurrent" && has_value)
      options.concurrent = parse_count(argv[++i]);
    else if (arg == "--bursts" && has_value)
      options.bursts = parse_count(argv[++i]);
    else if (!arg.starts_with("--"))
      positional.push_back(arg);
    else
      fail(usage);
  }
  if (positional.size() != 2)
    fail(usage);
  options.fastbridge = positional[0];
  options.token_file = positional[1];
  return options;
}

// Every concurrent call holds a socket; leave room for them under the open-file limit.
void raise_file_limit(int needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= static_cast<rlim_t>(needed))
    return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(needed));
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // Logging as the server has it: installed, with the filter from KORVANE_MCP_LOG.
  korvane::log::init_logging();
  raise_file_limit(options.concurrent + 64);

  bridge::BridgeConfig config;
  config.token_file = options.token_file;
  const auto socket = bridge::socket_path(config.endpoint);
  if (!socket)
    fail("no socket path for the bridge endpoint");

  asio::io_context io(1);
  Tally tally;
  // Warm-up: the page cache, the allocator, both clients' first connections.
  sequential_calls(io, config, options.calls, tally);
  fastbridge_client(options, socket->native(), options.calls);

  Samples korvane_call;
  Samples fastbridge_bench;
  for (int round = 0; round < options.rounds; ++round) {
    // A B, B A, A B, ...
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + round) % 2 == 0)
        korvane_call.values.push_back(sequential_calls(io, config, options.calls, tally) /
                                      options.calls);
      else
        fastbridge_bench.values.push_back(
            fastbridge_client(options, socket->native(), options.calls));
    }
  }

  Samples one_by_one;
  Samples at_once;
  concurrent_calls(io, config, options.concurrent, tally);
  for (int round = 0; round < options.bursts; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + round) % 2 == 0)
        at_once.values.push_back(concurrent_calls(io, config, options.concurrent, tally));
      else
        one_by_one.values.push_back(sequential_calls(io, config, options.concurrent, tally));
    }
  }

  std::printf(
      "Bridge calls against fastbridge at %s, taking turns (A B B A ...).\n"
      "Sequential: %d rounds of %d connections each; concurrent: %d rounds of %d calls.\n"
      "Times in microseconds, wall clock.\n",
      socket->c_str(), options.rounds, options.calls, options.bursts, options.concurrent);
  print_header();
  print_row("one call, us per connection", "fastbridge --bench", fastbridge_bench);
  print_row("", "BridgeConfig::call", korvane_call);
  print_ratio("call / fastbridge --bench", korvane_call, fastbridge_bench, 1.3, false);
  const std::string title = std::to_string(options.concurrent) + " calls, wall time";
  print_row(title.c_str(), "one after another", one_by_one);
  print_row("", "all spawned at once", at_once);
  print_ratio("at once / one after another", at_once, one_by_one, 1.0, true);

  std::printf("calls: %ld succeeded", tally.ok);
  if (tally.wrong_result > 0)
    std::printf(", %ld succeeded without the fake's result", tally.wrong_result);
  for (std::size_t k = 0; k < kind_names.size(); ++k)
    if (tally.failed[k] > 0)
      std::printf(", %ld failed with %s", tally.failed[k], kind_names[k]);
  std::printf("%s\n", tally.failures() == 0 ? ", none failed" : "   FAILURES");
  return tally.failures() == 0 ? 0 : 1;
}
