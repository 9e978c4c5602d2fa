// The POSIX layer of the pipe: where the socket lies, and the opens that must fail at once.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bridge/transport.hpp"
#include "bridge/unix_endpoint.hpp"
#include "support/run_loop.hpp"
#include "support/runtime_dir.hpp"

namespace korvane::bridge {
namespace {

namespace fs = std::filesystem;
using asio::local::stream_protocol;
using test::run_loop;

constexpr const char* endpoint = R"(\\.\pipe\korvane.test)";

// Each test serves its sockets in a runtime folder of its own.
class UnixPipe : public ::testing::Test {
 protected:
  ~UnixPipe() override { testing::set_peer_uid_source(nullptr); }

  std::optional<PipeTransport> open() { return PipeTransport::open(io_.get_executor(), endpoint); }
  [[nodiscard]] static fs::path socket_file() { return *socket_path(endpoint); }

  test::RuntimeDir runtime_;
  asio::io_context io_{1};
};

TEST_F(UnixPipe, SocketLiesInTheRuntimeFolderOrInTmp) {
  EXPECT_EQ(socket_path(endpoint), fs::path(std::getenv("XDG_RUNTIME_DIR")) / "korvane.test");
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(socket_path(endpoint), fs::path("/tmp/korvane.test"));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(socket_path(R"(\\.\pipe\korvane.bridge)"), fs::path("/tmp/korvane.bridge"));
  for (const std::string& bad : std::vector<std::string>{
           "korvane.bridge", R"(\\.\pipe\)", R"(\\.\pipe\..)", R"(\\.\pipe\.)", R"(\\.\pipe\a/b)",
           R"(\\.\pipe\../x)", std::string(R"(\\.\pipe\a)") + '\0' + "b", R"(\\?\pipe\x)",
           R"(\\.\pipe\)" + std::string(200, 'x')}) {
    EXPECT_EQ(socket_path(bad), std::nullopt) << bad;
  }
}

TEST_F(UnixPipe, OpenFailsAtOnceWithoutAServer) {
  // No socket at all.
  EXPECT_FALSE(open());

  // A socket file nobody listens on: refused.
  {
    stream_protocol::acceptor stale(io_);
    stale.open();
    stale.bind(socket_file().native());
  }
  EXPECT_FALSE(open());
}

TEST_F(UnixPipe, OpenFailsAtOnceWhenTheServerHasNoRoom) {
  // A backlog of 0 holds one waiting connection; the next open finds every "instance" busy.
  stream_protocol::acceptor acceptor(io_, stream_protocol::endpoint(socket_file().native()),
                                     /*reuse_address=*/false);
  acceptor.listen(0);
  auto first = open();
  EXPECT_TRUE(first);
  EXPECT_FALSE(open());
}

// The server's user id as a test makes the peer check see it.
std::optional<uid_t> another_user(int) {
  return ::geteuid() + 1;
}
std::optional<uid_t> unknown_user(int) {
  return std::nullopt;
}

TEST_F(UnixPipe, ServerOfAnotherUserIsRefusedBeforeAnythingIsSent) {
  for (const testing::PeerUidSource source : {&another_user, &unknown_user}) {
    testing::set_peer_uid_source(source);
    std::optional<std::size_t> received;
    std::optional<PipeTransport> opened;
    run_loop(io_, [&]() -> asio::awaitable<void> {
      stream_protocol::acceptor acceptor(co_await asio::this_coro::executor,
                                         stream_protocol::endpoint(socket_file().native()));
      opened = PipeTransport::open(co_await asio::this_coro::executor, endpoint);
      // The refused open has closed its socket without writing a byte.
      auto peer = co_await acceptor.async_accept(asio::use_awaitable);
      std::string bytes(16, '\0');
      auto [error, count] = co_await asio::async_read(
          peer, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
      EXPECT_EQ(error, asio::error::eof);
      received = count;
    });
    EXPECT_FALSE(opened);
    EXPECT_EQ(received, 0u);
    fs::remove(socket_file());
  }
}

}  // namespace
}  // namespace korvane::bridge
