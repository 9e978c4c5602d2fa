// The fake application on Windows: `instances` named pipe instances in byte mode with
// overlapped I/O, each serving one connection at a time and made anew after it.
#include <windows.h>

#include <stdexcept>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/windows/overlapped_ptr.hpp>
#include <asio/windows/stream_handle.hpp>

#include "platform/os_error.hpp"
#include "platform/unicode.hpp"
#include "support/fake_korvane_core.hpp"

namespace korvane::test::fake {

namespace {

using namespace std::chrono_literals;
using PipeHandle = asio::windows::stream_handle;

constexpr DWORD buffer_size = 64 * 1024;

HANDLE create_instance(const std::wstring& name, unsigned instances, bool first) {
  const DWORD open_mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;
  return CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, instances, buffer_size, buffer_size,
                          0, nullptr);
}

// Waits for a client to open the instance `pipe`.
template <class Token>
auto async_connect_client(PipeHandle& pipe, Token&& token) {
  return asio::async_initiate<Token, void(asio::error_code)>(
      [&pipe](auto handler) {
        asio::windows::overlapped_ptr overlapped(
            pipe.get_executor(),
            [handler = std::move(handler)](asio::error_code error, std::size_t) mutable {
              std::move(handler)(error);
            });
        const BOOL connected = ConnectNamedPipe(pipe.native_handle(), overlapped.get());
        const DWORD error = GetLastError();
        if (!connected && error == ERROR_IO_PENDING) {
          overlapped.release();
          return;
        }
        // A client that came between creating and connecting gets no completion packet; one
        // that also left already (ERROR_NO_DATA) is served too, and its reads fail at once.
        const bool ok = connected || error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
        overlapped.complete(ok ? asio::error_code()
                               : asio::error_code(static_cast<int>(error), asio::system_category()),
                            0);
      },
      token);
}

struct Pipes {
  std::wstring name;
  std::vector<HANDLE> first_instances;  // handed to the instance loops when they start
};

// One instance: serve a connection, close, make the instance anew, serve the next.
asio::awaitable<void> serve_instance(std::shared_ptr<Pipes> pipes, HANDLE handle, Record* record) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    PipeHandle pipe(executor, handle);
    auto [error] = co_await async_connect_client(pipe, as_tuple);
    if (error) {
      if (error != asio::error::operation_aborted)
        record->problem(std::nullopt, "waiting for a client failed: " + error.message());
      co_return;
    }
    co_await serve_connection(std::move(pipe), record);
    // The client may still hold the old instance for a moment: retry while the pipe is full.
    for (int attempt = 0;; ++attempt) {
      handle = create_instance(pipes->name, record->options().instances, false);
      if (handle != INVALID_HANDLE_VALUE)
        break;
      if (GetLastError() != ERROR_PIPE_BUSY || attempt == 500) {
        record->problem(std::nullopt,
                        "cannot create a pipe instance: " + platform::last_os_error_text());
        co_return;
      }
      asio::steady_timer pause(executor, 10ms);
      (void)co_await pause.async_wait(as_tuple);
    }
  }
}

}  // namespace

std::shared_ptr<void> start_serving(asio::io_context& io, Record& record) {
  auto pipes = std::make_shared<Pipes>();
  pipes->name = platform::to_wide(record.options().endpoint);
  const unsigned instances = std::max(1u, record.options().instances);
  // All instances exist before the constructor returns, so a test can connect at once.
  for (unsigned i = 0; i < instances; ++i) {
    HANDLE handle = create_instance(pipes->name, instances, i == 0);
    if (handle == INVALID_HANDLE_VALUE) {
      const std::string error = platform::last_os_error_text();
      for (HANDLE h : pipes->first_instances)
        CloseHandle(h);
      throw std::runtime_error("cannot serve " + record.options().endpoint + ": " + error);
    }
    pipes->first_instances.push_back(handle);
  }
  for (HANDLE handle : pipes->first_instances)
    asio::co_spawn(io, serve_instance(pipes, handle, &record), report_exception(&record));
  return pipes;
}

}  // namespace korvane::test::fake
