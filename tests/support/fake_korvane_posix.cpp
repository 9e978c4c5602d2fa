// The fake application in the POSIX layer: a Unix domain socket listener where the transport
// looks for the pipe.
#include <fcntl.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/local/stream_protocol.hpp>

#include "bridge/unix_endpoint.hpp"
#include "support/fake_korvane_core.hpp"

namespace korvane::test::fake {

namespace {

namespace fs = std::filesystem;
using asio::local::stream_protocol;

// Keeps sockets out of child processes a test starts meanwhile: a connection inherited by a
// child would stay open after the fake closed it.
void close_on_exec(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

struct Listener {
  Listener(asio::io_context& io, fs::path path) : path(std::move(path)), acceptor(io) {}
  ~Listener() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  fs::path path;
  stream_protocol::acceptor acceptor;
};

asio::awaitable<void> accept_connections(stream_protocol::acceptor* acceptor, Record* record) {
  for (;;) {
    auto [error, socket] = co_await acceptor->async_accept(as_tuple);
    if (error) {
      if (error != asio::error::operation_aborted)
        record->problem(std::nullopt, "accepting a connection failed: " + error.message());
      co_return;
    }
    close_on_exec(socket.native_handle());
    asio::co_spawn(acceptor->get_executor(), serve_connection(std::move(socket), record),
                   report_exception(record));
  }
}

}  // namespace

std::shared_ptr<void> start_serving(asio::io_context& io, Record& record) {
  const auto path = bridge::socket_path(record.options().endpoint);
  if (!path)
    throw std::runtime_error("no socket for the endpoint " + record.options().endpoint);
  std::error_code ignored;
  fs::remove(*path, ignored);  // left behind by a fake that was killed
  auto listener = std::make_shared<Listener>(io, *path);
  listener->acceptor.open();
  close_on_exec(listener->acceptor.native_handle());
  listener->acceptor.bind(stream_protocol::endpoint(path->native()));
  listener->acceptor.listen();
  asio::co_spawn(io, accept_connections(&listener->acceptor, &record), report_exception(&record));
  return listener;
}

}  // namespace korvane::test::fake
