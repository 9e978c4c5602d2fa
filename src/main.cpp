// korvane_mcp: the MCP server of the Korvane desktop application, on standard input and
// output. Builds the event loop, answers the version flag, installs logging, serves the MCP
// connection and turns its outcome into the exit status.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "bridge/deadlines.hpp"
#include "log/log.hpp"
#include "mcp/service.hpp"
#include "mcp/transport.hpp"
#include "platform/os_error.hpp"
#include "server/control_server.hpp"
#include "tools/registry.hpp"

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

// Why async_main failed: a failure to serve (status 1, reported after "Error: ") or a runtime
// that could not be started (status 101, reported as such).
struct Failure {
  int status = 1;
  std::string description;
};

void report_runtime_failure(std::string_view description) {
  mcp::write_standard_error("Failed building the Runtime: " + std::string(description) + "\n");
}

asio::awaitable<std::expected<void, Failure>> async_main(
    std::vector<std::optional<std::string>> args) {
  if (asks_for_version(args)) {
    mcp::write_standard_output(version_line);
    co_return std::expected<void, Failure>{};
  }
  log::init_logging();
  KORVANE_LOG(log::Level::Info, "korvane_mcp", "starting korvane-mcp 1.0.0");

  // A registry that cannot be built is a fault of the program itself: nothing is served.
  auto registry = tools::build_tool_registry(bridge::BridgeConfig{});
  if (!registry) {
    mcp::write_standard_error("fatal error while starting: " + registry.error() + "\n");
    std::_Exit(101);
  }
  auto server = std::make_shared<server::ControlServer>(std::move(*registry));
  // Tool calls follow one another all session long: the loop's reply timer stays set from one
  // bridge call to the next instead of being set anew for each.
  const bridge::ReplyDeadlines::Hold reply_deadlines(co_await asio::this_coro::executor);
  auto streams = mcp::standard_streams(co_await asio::this_coro::executor);
  if (!streams)
    co_return std::unexpected(Failure{101, std::move(streams.error())});
  auto running = co_await mcp::serve_server(std::move(server), std::move(streams->input),
                                            std::move(streams->output));
  if (!running)
    co_return std::unexpected(Failure{1, std::move(running.error().description)});
  auto quit = co_await running->wait();
  if (!quit)
    co_return std::unexpected(Failure{1, std::move(quit.error())});
  co_return std::expected<void, Failure>{};
}

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The whole server runs on one event loop, run by the main thread.
int run(std::vector<std::optional<std::string>> args) {
  // Kept alive until the process ends: tasks still running at the end are abandoned, not torn
  // down, and a reader thread may still sit in a read.
  static asio::io_context* io = nullptr;
  try {
    io = new asio::io_context(1);
  } catch (const std::system_error& e) {
    report_runtime_failure(platform::os_error_text(e.code().value()));
    return 101;
  } catch (const std::exception& e) {
    report_runtime_failure(e.what());
    return 101;
  }

  std::optional<std::expected<void, Failure>> result;
  asio::co_spawn(*io, async_main(std::move(args)),
                 [&result](std::exception_ptr e, std::expected<void, Failure> outcome) {
                   if (e)
                     outcome = std::unexpected(Failure{1, describe(e)});
                   result = std::move(outcome);
                   io->stop();
                 });
  io->run();
  mcp::restore_standard_streams();
  if (!result)
    result = std::unexpected(Failure{1, "the event loop stopped early"});
  if (!*result) {
    const Failure& failure = result->error();
    if (failure.status == 101) {
      report_runtime_failure(failure.description);
    } else {
      mcp::write_standard_error("Error: " + failure.description + "\n");
    }
    return failure.status;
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
