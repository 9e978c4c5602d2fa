// The POSIX layer's stand-in for the application's named pipe: the Unix domain socket that
// `\\.\pipe\NAME` names, and the user id of the process that serves it. The transport and the
// test double of the application both find the socket here.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace korvane::bridge {

// The socket `NAME` of the endpoint `\\.\pipe\NAME` in $XDG_RUNTIME_DIR, or in /tmp when that
// is unset or empty. Nothing for an endpoint of another form, a name that is empty, ".", ".."
// or holds a slash or a NUL, or a path too long for a socket address.
[[nodiscard]] std::optional<std::filesystem::path> socket_path(std::string_view endpoint);

// The effective user id of the process that created the listening socket the connected
// socket `fd` reaches (SO_PEERCRED); nothing when the system cannot tell.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd);

namespace testing {

// Tests: the transport asks `source` instead of peer_uid for the user id of the socket's
// server; nullptr restores peer_uid. Set it while no transport is opening.
using PeerUidSource = std::optional<uid_t> (*)(int fd);
void set_peer_uid_source(PeerUidSource source);

}  // namespace testing

}  // namespace korvane::bridge
