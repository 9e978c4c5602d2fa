/*
 * Exercises ControlServer along two routes: answer() hands one decoded request straight to
 * answer_request, while the concurrency test sends several lines through test::serve_text as one
 * connection. Both use the fake tools registered by make_server, whose steps note their call in
 * the fixture's Recorder before they produce an answer, so a test can check the JSON that came
 * back and also whether a step was reached. answer() builds a new server every time but the
 * Recorder lasts for the whole test, so recorded calls add up across a table of cases. The last
 * test works on a bare ToolRegistry.
 */
#include "server/control_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "json/writer.hpp"
#include "mcp/outgoing.hpp"
#include "mcp/transcript.hpp"

namespace korvane::server {
namespace {

using test::initialize_request;
using test::lines_of;

// What a fake tool's step was handed.
struct SeenCall {
  std::string name;
  std::optional<std::string> arguments;
  bool has_task = false;
  std::string request_id;
  // Good only for a comparison with null: the server built inside answer() may be gone by the time
  // a test looks at this, so it must not be dereferenced.
  const ControlServer* server = nullptr;
  // fake_tool leaves this member out of its braces, so the initializer runs while the step builds
  // the record and yields the thread the step ran on.
  std::thread::id thread = std::this_thread::get_id();
};

struct Recorder {
  std::mutex mutex;
  std::vector<SeenCall> calls;
};

// A tool whose step records its call and answers after `delay` with its arguments as text.
ToolEntry fake_tool(std::string name, std::shared_ptr<Recorder> recorder,
                    std::chrono::milliseconds delay = {},
                    std::optional<json::Object> execution = std::nullopt) {
  Tool tool{name, "the " + name + " tool",
            std::make_shared<const json::Object>(
                json::Object{{"type", "object"}, {"properties", json::Object{}}}),
            std::move(execution)};
  // The step itself is a plain function that returns a coroutine, so the call is recorded as soon
  // as the step is invoked, before the returned answer is awaited.
  CallStep step = [recorder, delay](ToolCall call) -> PendingAnswer {
    {
      // The inner block releases the lock before any coroutine is created, so it is never held
      // across a suspension.
      std::lock_guard lock(recorder->mutex);
      recorder->calls.push_back({call.name,
                                 call.arguments
                                     ? std::optional(json::to_compact(json::Value(*call.arguments)))
                                     : std::nullopt,
                                 call.task.has_value(),
                                 mcp::id_text(call.request_context.request_id), call.server.get()});
    }
    // An argument object with a "bad" key, such as {"bad":1}, makes the step answer with an error,
    // which lets a test tell a step's own error from one the server raises before the call.
    if (call.arguments && call.arguments->contains("bad")) {
      return []() -> PendingAnswer {
        co_return std::unexpected(mcp::ErrorAnswer{-32602, "failed to deserialize parameters: x"});
      }();
    }
    // Delay and name are passed as parameters because a coroutine copies those into its frame.
    // Captures would live in the temporary lambda, which is destroyed before the timer ends.
    return [](std::chrono::milliseconds delay, std::string name) -> PendingAnswer {
      // With no delay the coroutine finishes without a timer, so most tests do not wait.
      if (delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_return CallToolResult{name + " done", false};
    }(delay, call.name);
  };
  return ToolEntry{std::move(tool), std::make_shared<const CallStep>(std::move(step))};
}

class ControlServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  // Tools are inserted out of name order on purpose of the listing test, which would fail if
  // insertion order leaked through. A fresh registry is built per call, but every step shares the
  // one recorder.
  std::shared_ptr<ControlServer> make_server() {
    ToolRegistry registry;
    registry.insert(fake_tool("delete_host", recorder));
    registry.insert(fake_tool("check_port", recorder));
    registry.insert(fake_tool("delete_certificate", recorder));
    registry.insert(fake_tool("create_database", recorder));
    registry.insert(fake_tool("hidden_tool", recorder));
    // The two delays are far apart, 400 ms against 20 ms, so that the order of completion differs
    // from the order of the calls.
    registry.insert(fake_tool("slow", recorder, std::chrono::milliseconds(400)));
    registry.insert(fake_tool("quick", recorder, std::chrono::milliseconds(20)));
    registry.insert(
        fake_tool("tasks_only", recorder, {}, json::Object{{"taskSupport", "required"}}));
    // The tool stays registered and is disabled by name, which is a different path from a name
    // that was never inserted.
    registry.disabled_names.insert("hidden_tool");
    return std::make_shared<ControlServer>(std::move(registry));
  }

  // The answer to one request, as the result or error JSON text.
  std::string answer(std::string_view method, std::string_view params_json = "") {
    auto server = make_server();
    std::string line = R"({"jsonrpc":"2.0","id":5,"method":")" + std::string(method) + "\"";
    // An empty string leaves the params member out altogether, which differs from sending an empty
    // object.
    if (!params_json.empty())
      line += R"(,"params":)" + std::string(params_json);
    line += "}";
    auto decoded = mcp::decode_line(line);
    EXPECT_TRUE(decoded) << line;
    auto request = std::get<mcp::ClientRequest>(std::move(*decoded));
    mcp::RequestContext context;
    // The id has to be copied before the request is moved into answer_request below.
    context.request_id = request.id;
    std::string text;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // Capturing the locals by reference works because io.run() returns only when the
          // coroutine is done, while they are all still in scope.
          auto got = co_await server->answer_request(std::move(request), std::move(context));
          text = got ? mcp::result_json(*got) : "error " + mcp::error_json(got.error());
        },
        [](std::exception_ptr e) {
          // Rethrowing here carries an exception out of io.run() and into the test; without it the
          // coroutine's failure would be dropped and answer() would return an empty string.
          if (e)
            std::rethrow_exception(e);
        });
    io.run();
    return text;
  }
};

TEST_F(ControlServerTest, FixedAnswersPerRequestKind) {
  struct Case {
    const char* method;
    const char* params;
    const char* answer;
  };
  // Ping and the list requests succeed, with any params ignored. The remaining kinds, including a
  // method the protocol does not define, get -32601 with the method name itself as the message,
  // non-ASCII characters included.
  const std::vector<Case> cases = {
      {"ping", "", "{}"},
      {"ping", R"({"x":1})", "{}"},
      {"completion/complete",
       R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"}})",
       R"({"completion":{"values":[]}})"},
      {"prompts/list", R"({"cursor":"c"})", R"({"prompts":[]})"},
      {"resources/list", "", R"({"resources":[]})"},
      {"resources/templates/list", "", R"({"resourceTemplates":[]})"},
      {"logging/setLevel", R"({"level":"debug"})",
       R"(error {"code":-32601,"message":"logging/setLevel"})"},
      {"prompts/get", R"({"name":"p"})", R"(error {"code":-32601,"message":"prompts/get"})"},
      {"resources/read", R"({"uri":"u"})", R"(error {"code":-32601,"message":"resources/read"})"},
      {"resources/subscribe", R"({"uri":"u"})",
       R"(error {"code":-32601,"message":"resources/subscribe"})"},
      {"resources/unsubscribe", R"({"uri":"u"})",
       R"(error {"code":-32601,"message":"resources/unsubscribe"})"},
      {"tasks/get", R"({"taskId":"t"})", R"(error {"code":-32601,"message":"tasks/get"})"},
      {"tasks/list", "", R"(error {"code":-32601,"message":"tasks/list"})"},
      {"tasks/result", R"({"taskId":"t"})", R"(error {"code":-32601,"message":"tasks/result"})"},
      {"tasks/cancel", R"({"taskId":"t"})", R"(error {"code":-32601,"message":"tasks/cancel"})"},
      {"roots/list", "", R"(error {"code":-32601,"message":"roots/list"})"},
      {"Vendor/Thing \u00e9", "", "error {\"code\":-32601,\"message\":\"Vendor/Thing \u00e9\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(c.method, c.params), c.answer) << c.method;
  }
}

TEST_F(ControlServerTest, ServerIdentityIsExact) {
  EXPECT_EQ(
      ControlServer::server_identity().to_json(),
      R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"korvane-mcp","version":"1.0.0"},"instructions":"Korvane control plane. Use these tools to inspect and manage local Korvane services, websites, ports and environment. Destructive actions (e.g. stopping a database service) are noted in each tool's description."})");
  EXPECT_EQ(server_instructions.size(), 210u);
  // The client asks for protocol version 2024-01-01 and still receives 2025-11-25: the reply is
  // the fixed identity and does not depend on the request.
  EXPECT_EQ(
      answer(
          "initialize",
          R"({"protocolVersion":"2024-01-01","capabilities":{},"clientInfo":{"name":"c","version":"1"}})"),
      ControlServer::server_identity().to_json());
}

TEST_F(ControlServerTest, ListingSortsByNameBytesAndHidesDisabledTools) {
  const std::string listing = answer("tools/list", R"({"cursor":"anything"})");
  std::vector<std::string> names;
  // The pattern is 9 characters long, so adding 9 puts `at` on the first character of the name,
  // and the name runs up to the next quote. Moving `at` past the match also keeps the loop from
  // finding the same one again.
  for (std::size_t at = 0; (at = listing.find(R"({"name":")", at)) != std::string::npos;) {
    at += 9;
    names.push_back(listing.substr(at, listing.find('"', at) - at));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"check_port", "create_database", "delete_certificate",
                                             "delete_host", "quick", "slow", "tasks_only"}));
  // The schema's keys come out as properties, then type, though fake_tool writes type first. A
  // tool without execution settings has no member after inputSchema.
  EXPECT_TRUE(listing.starts_with(
      R"({"tools":[{"name":"check_port","description":"the check_port tool","inputSchema":{"properties":{},"type":"object"}},)"))
      << listing;
  // The list comes as one page, whatever cursor was sent.
  EXPECT_EQ(listing.find("nextCursor"), std::string::npos);
  // Lookup treats a disabled tool as absent and compares names exactly, so a capital letter or a
  // trailing space is a miss.
  EXPECT_FALSE(make_server()->find_tool("hidden_tool"));
  EXPECT_FALSE(make_server()->find_tool("Check_port"));
  EXPECT_FALSE(make_server()->find_tool("check_port "));
  EXPECT_TRUE(make_server()->find_tool("check_port"));
}

TEST_F(ControlServerTest, ToolCallsReachTheStepOrGetTheirError) {
  test::LogCapture logs;
  struct Case {
    const char* params;
    const char* answer;
  };
  // The cases fix the order of the checks. An unknown name with a task gets the task error -32603
  // and not "tool not found", while a known tool is first held to its task support: check_port
  // refuses a task, and tasks_only refuses a call without one.
  const std::vector<Case> cases = {
      {R"({"name":"check_port","arguments":{"port":80}})",
       R"({"content":[{"type":"text","text":"check_port done"}],"isError":false})"},
      {R"({"name":"check_port","arguments":{"bad":1}})",
       R"(error {"code":-32602,"message":"failed to deserialize parameters: x"})"},
      {R"({"name":"Check_Port"})", R"(error {"code":-32602,"message":"tool not found"})"},
      {R"({"name":"hidden_tool"})", R"(error {"code":-32602,"message":"tool not found"})"},
      {R"({"name":"check_port","task":{}})",
       R"(error {"code":-32602,"message":"Tool does not support task-based invocation"})"},
      {R"({"name":"nope","task":{"ttl":1}})",
       R"(error {"code":-32603,"message":"Task processing not implemented"})"},
      {R"({"name":"tasks_only"})",
       R"(error {"code":-32601,"message":"Tool requires task-based invocation"})"},
      {R"({"name":"tasks_only","task":{}})",
       R"(error {"code":-32603,"message":"Task processing not implemented"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer("tools/call", c.params), c.answer) << c.params;
  }
  // Only the two registered, enabled, task-free calls reached a step, with what they sent.
  ASSERT_EQ(recorder->calls.size(), 2u);
  EXPECT_EQ(recorder->calls[0].name, "check_port");
  EXPECT_EQ(recorder->calls[0].arguments, R"({"port":80})");
  EXPECT_FALSE(recorder->calls[0].has_task);
  EXPECT_EQ(recorder->calls[0].request_id, "5");
  EXPECT_NE(recorder->calls[0].server, nullptr);
  EXPECT_EQ(logs.matching("mcp::handler: Enqueueing task for tool call: nope").size(), 1u);
  // Two cases name tasks_only, but only the one that carries a task is logged.
  EXPECT_EQ(logs.matching("Enqueueing task for tool call: tasks_only").size(), 1u);
}

TEST_F(ControlServerTest, ConcurrentCallsAreAnsweredAsTheyFinish) {
  // The slow call is sent first and the quick one second, so answers given in request order would
  // put id 1 ahead of id 2. The expected order of ids is 0, 3, 2, 1.
  auto out = test::serve_text(
      make_server(),
      lines_of(
          {initialize_request,
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})",
           R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quick"}})",
           R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2020-01-01","capabilities":{},"clientInfo":{"name":"other","version":"2"}}})"}),
      {}, 64 * 1024);  // all in one read, so the second initialize comes before any timer ends
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_TRUE(out.lines[0].starts_with(
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25","capabilities")"));
  // A later initialize is answered with the identity as it stands, whatever it asks.
  EXPECT_TRUE(out.lines[1].starts_with(
      R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-11-25","capabilities")"));
  EXPECT_EQ(
      out.lines[2],
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"quick done"}],"isError":false}})");
  EXPECT_EQ(
      out.lines[3],
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"slow done"}],"isError":false}})");
  // Both waited at once, on the one thread that runs the whole connection.
  ASSERT_EQ(recorder->calls.size(), 2u);
  EXPECT_EQ(recorder->calls[0].thread, recorder->calls[1].thread);
}

TEST(ToolRegistryTest, NameCheckWarnsButRegisters) {
  test::LogCapture logs;
  ToolRegistry registry;
  for (const char* name : {"good_name-1.x", "bad name", "-dash", "", "x,y"}) {
    // The null schema and null step do no harm here because nothing lists or calls these tools.
    registry.insert(ToolEntry{Tool{name, "", nullptr, std::nullopt}, nullptr});
  }
  EXPECT_EQ(registry.routes.size(), 5u);
  EXPECT_TRUE(tool_name_faults("good_name-1.x").empty());
  // The longest accepted name has 128 characters; 129 is a fault.
  EXPECT_TRUE(tool_name_faults(std::string(128, 'a')).empty());
  EXPECT_FALSE(tool_name_faults(std::string(129, 'a')).empty());
  // Five names give four warnings, as good_name-1.x has no fault. All five are still routed.
  EXPECT_EQ(logs.matching("WARN korvane_mcp::server").size(), 4u);
}

}  // namespace
}  // namespace korvane::server
