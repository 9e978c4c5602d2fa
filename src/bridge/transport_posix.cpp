// The POSIX layer: the pipe is a Unix domain socket (see unix_endpoint.hpp). Connecting never
// waits: a missing socket, one without a listener and one whose backlog is full (all
// "instances" busy) fail at once.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <asio/basic_stream_socket.hpp>
#include <asio/error.hpp>
#include <asio/local/basic_endpoint.hpp>

#include "bridge/transport.hpp"
#include "bridge/transport_stream.hpp"
#include "bridge/unix_endpoint.hpp"

namespace korvane::bridge {

namespace {

namespace fs = std::filesystem;

// The local stream protocol with its sockets made non-blocking and close-on-exec by the call
// that creates them. (Asio then takes such a socket for one of another type than SOCK_STREAM:
// the end of the stream is a read of 0 bytes rather than the error eof, and the transport
// treats both alike. At its first asynchronous operation Asio sets it non-blocking once more.)
class LocalStream {
 public:
  using endpoint = asio::local::basic_endpoint<LocalStream>;
  [[nodiscard]] int type() const noexcept { return SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC; }
  [[nodiscard]] int protocol() const noexcept { return 0; }
  [[nodiscard]] int family() const noexcept { return AF_UNIX; }
};
using Socket = asio::basic_stream_socket<LocalStream>;

// The transport's first try at a write: a send that does not wait (found by the transport's
// template through the socket's protocol).
std::size_t write_at_once(Socket& socket, const char* bytes, std::size_t size,
                          std::error_code& error) {
  for (;;) {
    const ssize_t sent = ::send(socket.native_handle(), bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0)
      return static_cast<std::size_t>(sent);
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      error = std::error_code(errno, asio::error::get_system_category());
    return 0;
  }
}

constexpr std::string_view pipe_prefix = R"(\\.\pipe\)";

std::atomic<testing::PeerUidSource> peer_uid_source{nullptr};

// The server must run as our own user: anyone can create a socket of that name first (in /tmp
// above all) and would read the token from the first request.
bool served_by_our_user(int fd) {
  // Our own user id does not change while the process runs.
  static const uid_t own_uid = ::geteuid();
  const testing::PeerUidSource source = peer_uid_source.load();
  const std::optional<uid_t> uid = source != nullptr ? source(fd) : peer_uid(fd);
  return uid && *uid == own_uid;
}

// The address of the socket of `endpoint` by the rules of socket_path. It is built for every
// connection (the runtime folder is read from the environment each time), straight into the
// address.
struct SocketAddress {
  sockaddr_un address{};
  std::size_t path_length = 0;

  [[nodiscard]] std::string_view path() const { return {address.sun_path, path_length}; }
};

std::optional<SocketAddress> socket_address(std::string_view endpoint) {
  if (!endpoint.starts_with(pipe_prefix))
    return std::nullopt;
  const std::string_view name = endpoint.substr(pipe_prefix.size());
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return std::nullopt;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const std::string_view folder =
      runtime_dir != nullptr && *runtime_dir != '\0' ? runtime_dir : "/tmp";
  const bool separator = !folder.ends_with('/');
  SocketAddress out;
  out.path_length = folder.size() + (separator ? 1 : 0) + name.size();
  // sun_path holds the path and its terminating NUL.
  if (out.path_length >= sizeof out.address.sun_path)
    return std::nullopt;
  out.address.sun_family = AF_UNIX;
  char* p = out.address.sun_path;
  p = std::copy(folder.begin(), folder.end(), p);
  if (separator)
    *p++ = '/';
  std::copy(name.begin(), name.end(), p);
  return out;
}

std::optional<Socket> connect_at_once(const asio::any_io_executor& executor,
                                      const SocketAddress& to) {
  // Non-blocking from the start, so that a full backlog refuses (EAGAIN) instead of waiting for
  // room.
  Socket socket(executor);
  asio::error_code error;
  socket.open(LocalStream(), error);
  if (error)
    return std::nullopt;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + to.path_length);
  if (::connect(socket.native_handle(), reinterpret_cast<const sockaddr*>(&to.address), length) !=
      0)
    return std::nullopt;
  if (!served_by_our_user(socket.native_handle()))
    return std::nullopt;
  return socket;
}

}  // namespace

std::optional<fs::path> socket_path(std::string_view endpoint) {
  const auto address = socket_address(endpoint);
  if (!address)
    return std::nullopt;
  return fs::path(address->path());
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

void testing::set_peer_uid_source(PeerUidSource source) {
  peer_uid_source.store(source);
}

namespace detail {

bool closed_by_peer(const std::error_code& error) noexcept {
  // A reset or broken connection on reading means the application went away, as a closed
  // pipe does on Windows.
  return error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::broken_pipe;
}

}  // namespace detail

std::optional<PipeTransport> PipeTransport::open(const asio::any_io_executor& executor,
                                                 std::string_view endpoint) {
  const auto address = socket_address(endpoint);
  if (!address)
    return std::nullopt;
  auto socket = connect_at_once(executor, *address);
  if (!socket)
    return std::nullopt;
  return PipeTransport(std::make_unique<detail::StreamTransport<Socket>>(*std::move(socket)));
}

}  // namespace korvane::bridge
