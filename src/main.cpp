// korvane_mcp: the MCP server of the Korvane desktop application, on standard input and
// output. Builds the runtime, answers the version flag, installs logging, serves the MCP
// connection and turns its outcome into the exit status.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "log/log.hpp"
#include "mcp/service.hpp"
#include "mcp/transport.hpp"
#include "platform/os_error.hpp"
#include "server/control_server.hpp"

#ifdef _WIN32
#include "platform/unicode.hpp"
#endif

namespace {

using namespace korvane;

constexpr std::string_view version_line = "korvane-mcp 1.0.0\n";

bool asks_for_version(const std::vector<std::optional<std::string>>& args) {
  for (const auto& arg : args) {
    if (arg && (*arg == "--version" || *arg == "-V"))
      return true;
  }
  return false;
}

// `start_workers` brings the runtime up to its full pool of worker threads. It is called once
// the handshake is done: until then the connection does one thing at a time, and creating a
// dozen threads beside it would only delay the initialize answer (and the version line).
asio::awaitable<std::expected<void, std::string>> async_main(
    std::vector<std::optional<std::string>> args, std::function<void()> start_workers) {
  if (asks_for_version(args)) {
    mcp::write_standard_output(version_line);
    co_return std::expected<void, std::string>{};
  }
  log::init_logging();
  KORVANE_LOG(log::Level::Info, "korvane_mcp", "starting korvane-mcp 1.0.0");

  auto server = std::make_shared<server::ControlServer>(
      bridge::BridgeConfig{}, server::ControlServer::build_tool_registry());
  mcp::StandardStreams streams = mcp::standard_streams();
  auto running = co_await mcp::serve_server(std::move(server), std::move(streams.input),
                                            std::move(streams.output));
  if (!running)
    co_return std::unexpected(std::move(running.error().description));
  start_workers();
  auto quit = co_await running->wait();
  if (!quit)
    co_return std::unexpected(std::move(quit.error()));
  co_return std::expected<void, std::string>{};
}

// The runtime: one io_context run by one worker thread per logical processor.
struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> workers;

  static unsigned worker_count() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
  }
  void add_workers(unsigned count) {
    workers.reserve(workers.size() + count);
    for (unsigned i = 0; i < count; ++i)
      workers.emplace_back([this] { io.run(); });
  }
  void stop() {
    work.reset();
    io.stop();
    for (auto& worker : workers)
      worker.join();
  }
};

void report_runtime_failure(const std::exception& e) {
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  mcp::write_standard_error(
      "Failed building the Runtime: " +
      (system ? platform::os_error_text(system->code().value()) : std::string(e.what())) + "\n");
}

int run(std::vector<std::optional<std::string>> args) {
  // Kept alive until the process ends: tasks still running at the end are abandoned, not
  // torn down, and the input thread may still sit in a read.
  static Runtime* runtime = nullptr;
  try {
    runtime = new Runtime;
    runtime->add_workers(1);
  } catch (const std::exception& e) {
    report_runtime_failure(e);
    return 101;
  }

  std::promise<std::expected<void, std::string>> outcome;
  auto future = outcome.get_future();
  // Runs on the first worker, before async_main completes, so `workers` is not touched by two
  // threads at once. Should the system refuse more threads here, the connection is served by
  // the workers it has.
  auto start_workers = [] {
    try {
      runtime->add_workers(Runtime::worker_count() - 1);
    } catch (const std::exception&) {
    }
  };
  asio::co_spawn(runtime->io, async_main(std::move(args), start_workers),
                 [&outcome](std::exception_ptr e, std::expected<void, std::string> result) {
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       result = std::unexpected(std::string(ex.what()));
                     } catch (...) {
                       result = std::unexpected(std::string("unknown failure"));
                     }
                   }
                   outcome.set_value(std::move(result));
                 });
  auto result = future.get();
  runtime->stop();
  if (!result) {
    mcp::write_standard_error("Error: " + result.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::optional<std::string>> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(korvane::platform::to_utf8_strict(argv[i]));
  std::_Exit(run(std::move(args)));
}
#else
int main(int argc, char** argv) {
  std::vector<std::optional<std::string>> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  std::_Exit(run(std::move(args)));
}
#endif
