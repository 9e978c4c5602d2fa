// The server side of an MCP connection: line framing, decoding and the parse-error reply, the
// initialize handshake, and the serving loop that runs every request in a task of its own.
//
// Concurrency: everything runs on one event loop thread, whose executor serve_server is
// called on (the executor must not be run by more than one thread). The serving loop is one
// coroutine and owns the connection state (running requests, their cancellation signals);
// request coroutines run concurrently beside it and hand their answers to the loop through a
// bounded queue. Every outgoing line is written whole by the loop; answers leave in the order
// their requests finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "mcp/handler.hpp"
#include "mcp/peer.hpp"
#include "mcp/transport.hpp"

namespace korvane::mcp {

inline constexpr std::string_view protocol_version = "2025-11-25";
inline constexpr std::size_t answer_queue_capacity = 64;
inline constexpr std::size_t notification_queue_capacity = 1024;

struct ServiceOptions {
  // How long the answers of running requests are still awaited after the end of input.
  std::chrono::milliseconds drain_timeout = std::chrono::seconds(5);
};

// Why the serving loop ended.
enum class QuitReason { Closed, Cancelled };
[[nodiscard]] std::string_view quit_reason_text(QuitReason reason) noexcept;

// A failed handshake; `description` names the kind of failure first, then its detail.
struct HandshakeError {
  std::string description;
};

// The protocol version put into the initialize answer: the smaller of the client's and ours.
[[nodiscard]] std::string choose_protocol_version(std::string_view requested,
                                                  std::string_view supported);

class RunningService {
 public:
  struct Completion;
  RunningService(std::shared_ptr<Completion> completion, std::shared_ptr<Peer> peer)
      : completion_(std::move(completion)), peer_(std::move(peer)) {}

  // The quit reason once the serving loop has ended; an error only when its task failed.
  asio::awaitable<std::expected<QuitReason, std::string>> wait();
  [[nodiscard]] const std::shared_ptr<Peer>& peer() const { return peer_; }

 private:
  std::shared_ptr<Completion> completion_;
  std::shared_ptr<Peer> peer_;
};

// Opens the connection on `input` and `output` with `handler` behind it, runs the handshake
// and, once it succeeded, starts the serving loop on the current executor.
asio::awaitable<std::expected<RunningService, HandshakeError>> serve_server(
    std::shared_ptr<ServerHandler> handler, std::unique_ptr<InputStream> input,
    std::unique_ptr<OutputSink> output, ServiceOptions options = {});

}  // namespace korvane::mcp
