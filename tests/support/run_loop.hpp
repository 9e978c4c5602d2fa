// Runs a coroutine to its end on a one-thread io_context in the calling thread, as the program
// runs everything on its one loop. Everything else the coroutine started on that loop has
// finished (or been cancelled and completed) when the call returns.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace korvane::test {

// Runs what `make` returns (an asio::awaitable<T>, typically from a coroutine lambda) on `io`
// and returns its result (nothing for awaitable<void>); an exception that escapes it is
// rethrown here. Objects bound to `io` that the coroutine hands out (a transport, a socket)
// must be dropped before `io` is.
template <class Make>
auto run_loop(asio::io_context& io, Make make) {
  using T = typename std::invoke_result_t<Make&>::value_type;
  std::exception_ptr failure;
  io.restart();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io, make(), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure)
      std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    asio::co_spawn(io, make(), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e)
        result.emplace(std::move(value));
    });
    io.run();
    if (failure)
      std::rethrow_exception(failure);
    return *std::move(result);
  }
}

// The same on a fresh io_context, for results that hold nothing bound to it.
template <class Make>
auto run_loop(Make make) {
  asio::io_context io(1);
  return run_loop(io, std::move(make));
}

}  // namespace korvane::test
