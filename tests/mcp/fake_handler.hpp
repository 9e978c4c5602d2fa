// A scripted server behind the connection: answers by method, with delays and failures on
// request, and records the context of every request it saw.
#pragma once

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "json/writer.hpp"
#include "mcp/handler.hpp"
#include "mcp/peer.hpp"

namespace korvane::test {

// The method name selects the behaviour, and names without a branch, such as "echo", get an empty
// object. Requests may overlap while one of them waits, so the record of seen requests is kept
// under a mutex.
class FakeHandler final : public mcp::ServerHandler {
 public:
  struct Seen {
    std::string method;
    json::Object meta;
    std::optional<json::Object> params;
  };

  asio::awaitable<mcp::RequestAnswer> answer_request(mcp::ClientRequest request,
                                                     mcp::RequestContext context) override {
    {
      // The inner scope releases the lock before the first co_await, so a sleeping request does
      // not block others or seen().
      std::lock_guard lock(mutex_);
      seen_.push_back({request.method, context.meta, request.params});
    }
    const json::Object params = request.params.value_or(json::Object{});
    // Gives 0 when the key is absent or its value is not an unsigned integer, so "sleep" without a
    // usable "ms" waits for no time.
    auto number = [&](std::string_view key) -> long {
      const json::Value* v = params.find(key);
      return v && v->if_unsigned() ? static_cast<long>(*v->if_unsigned()) : 0;
    };
    if (request.method == "initialize") {
      co_return mcp::InitializeResult{std::string("2025-11-25"), std::string(R"({"tools":{}})"),
                                      std::string("fake"), std::string("9.9"), std::string("hi")};
    }
    if (request.method == "sleep") {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(number("ms")));
      co_await timer.async_wait(asio::use_awaitable);
      // The signal is read after the wait, so a cancellation that arrives during the sleep shows
      // as true. "slept" repeats the requested number and is not a measured time.
      co_return mcp::JsonText{R"({"slept":)" + std::to_string(number("ms")) + "," +
                              R"("cancelled":)" +
                              (context.cancellation.is_cancelled() ? "true" : "false") + "}"};
    }
    // The second text goes to the client and the third to the log, which lets a test tell them
    // apart.
    if (request.method == "refuse_secret")
      co_return std::unexpected(mcp::ErrorAnswer{-32602, "bad `hunter5`", "bad (not shown)"});
    if (request.method == "fail")
      co_return std::unexpected(mcp::ErrorAnswer{-32000, std::string("failed")});
    if (request.method == "throw")
      throw std::runtime_error("handler blew up");
    if (request.method == "notify") {
      // Waiting for the send before returning puts the notification ahead of this request's
      // answer.
      auto sent = co_await context.peer->notify("notifications/progress", progress_params());
      co_return mcp::JsonText{std::string(sent ? R"({"sent":true})" : R"({"sent":false})")};
    }
    if (request.method == "client_info") {
      auto info = context.peer->client_info();
      co_return mcp::JsonText{info ? json::to_compact(json::Value(*info)) : std::string("null")};
    }
    co_return mcp::JsonText{std::string("{}")};
  }

  static json::Object progress_params() {
    return json::Object{{"progress", 1}, {"progressToken", 7}};
  }

  // Returns a copy, so the caller can search it while requests are still being recorded.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace korvane::test
