#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "json/forms.hpp"
#include "json/writer.hpp"
#include "support/fake_korvane.hpp"
#include "support/install_tree.hpp"
#include "support/log_capture.hpp"
#include "support/run_loop.hpp"
#include "support/runtime_dir.hpp"

namespace korvane::bridge {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test::FakeKorvane;
using test::FakeScript;
using test::FakeStep;
using test::run_loop;
using Lines = std::vector<std::string>;

constexpr auto settle = 10s;  // generous: the suite also runs under sanitizers and Wine
constexpr std::string_view token = "s3cret-token";

// The wire lines of a plain call: the authentication, then the tool's request.
std::string auth_line(std::string_view with_token = token) {
  // Received lines are compared as exact text, so the order of the keys and the closing newline
  // matter. The authentication has id 1 and the tool's request on the same connection id 2.
  return R"({"id":1,"jsonrpc":"2.0","method":"bridge.auth","params":{"token":")" +
         std::string(with_token) + "\"}}\n";
}
const std::string list_line = R"({"id":2,"jsonrpc":"2.0","method":"website.list","params":{}})"
                              "\n";

// What a call gave: "= <result as JSON>" or the error's user text.
std::string render(const BridgeResult& result) {
  return result ? "= " + json::to_compact(result->value()) : result.error().user_message();
}

// Calls through the real pipe against the fake application, with the log of the bridge and
// the token file collected (without time stamps).
class Bridge : public ::testing::Test {
 protected:
  // Runs after every test of the fixture and looks at the whole log, including lines that events()
  // has already passed, so no test has to check for the token itself.
  void TearDown() override {
    for (const std::string& line : log_.lines())
      EXPECT_EQ(line.find(token), std::string::npos) << "the token reached the log: " << line;
  }

  // Serves the pipe with `scripts` for the first connections (then the standard script).
  FakeKorvane& serve(std::vector<FakeScript> scripts = {}, unsigned instances = 4) {
    options_.scripts = std::move(scripts);
    options_.instances = instances;
    // emplace destroys an earlier fake before it builds the new one, so the same endpoint can be
    // served again. A reference returned by an earlier serve() is dangling from here on.
    fake_.emplace(options_);
    return *fake_;
  }

  BridgeConfig config(std::chrono::nanoseconds timeout = 5s) const {
    BridgeConfig c;
    c.endpoint = options_.endpoint;
    c.timeout = timeout;
    c.token_file = options_.token_file;
    return c;
  }

  std::string call(std::chrono::nanoseconds timeout = 5s, std::string method = "website.list",
                   json::Value params = json::Object{}) {
    // The coroutine uses `settings` by reference. That holds because run_loop returns only with
    // the outcome, while this local is still alive.
    const BridgeConfig settings = config(timeout);
    return render(run_loop(io_, [&]() { return settings.call(method, params); }));
  }

  // The log lines since the last look, without their time stamps; with `level`, only the
  // lines that start with it.
  Lines events(std::string_view level = "") {
    // Takes off the first word and exactly one space. Levels are padded to five characters, so a
    // warning then begins with " WARN", with the space that the callers and warn() write out.
    static const std::regex stamp(R"(^\S+ )");
    const Lines all = log_.lines();
    Lines out;
    for (std::size_t i = seen_; i < all.size(); ++i) {
      std::string text =
          std::regex_replace(all[i], stamp, "", std::regex_constants::format_first_only);
      if (level.empty() || text.starts_with(level))
        out.push_back(std::move(text));
    }
    // Moves past every line, also those the filter left out. After events(" WARN") a plain
    // events() therefore no longer shows the DEBUG lines of the same call; a test that wants both
    // must ask for all lines at once.
    seen_ = all.size();
    return out;
  }

  std::string quoted_endpoint() const { return json::debug_string(options_.endpoint); }

  test::RuntimeDir runtime_;
  test::TempDir folder_;
  // The initialiser reads folder_, so folder_ has to stay declared above this member. The token
  // file lies in a fresh folder and the endpoint is unique, which keeps tests from meeting each
  // other's pipe or token.
  test::FakeOptions options_ = [this] {
    test::FakeOptions o;
    o.endpoint = test::unique_endpoint();
    o.token = std::string(token);
    o.token_file = folder_.path() / "tmp" / "korvane-bridge.token";
    o.result = R"({"sites":["a"]})";
    return o;
  }();
  asio::io_context io_{1};
  // Empty until serve() is called, which lets a test run with no pipe at all, and emptied between
  // the cases of a table.
  std::optional<FakeKorvane> fake_;
  test::LogCapture log_{"korvane_mcp=debug"};
  // The number of log lines that events() has already looked at.
  std::size_t seen_ = 0;
};

TEST(BridgeConfig, BuiltInSettings) {
  const BridgeConfig config;
  EXPECT_EQ(config.endpoint, R"(\\.\pipe\korvane.bridge)");
  // The raw string keeps its backslashes as they are: 4 characters for the leading part, 5 for
  // "pipe" and its backslash and 14 for the name give 23. Doubled backslashes would show up here.
  EXPECT_EQ(config.endpoint.size(), 23u);
  EXPECT_EQ(config.timeout, std::chrono::seconds(65));
  EXPECT_FALSE(config.token_file);
}

TEST_F(Bridge, CallAuthenticatesSendsOneRequestAndCloses) {
  auto& fake = serve();
  EXPECT_EQ(call(), R"(= {"sites":["a"]})");
  // The lines are read only after the connection has closed, so a third line sent by mistake would
  // be among them.
  ASSERT_TRUE(fake.wait_until_closed(1, settle));
  EXPECT_EQ(fake.received(), (std::vector<Lines>{{auth_line(), list_line}}));
  EXPECT_EQ(fake.problems(), Lines{});
  const std::string endpoint = quoted_endpoint();
  // The full list fixes the order as well: the token is read before the pipe is opened, and the
  // tool's request is sent only after the authentication has succeeded.
  EXPECT_EQ(
      events(),
      (Lines{"DEBUG korvane_mcp::paths: reading bridge token path=" +
                 json::debug_string(options_.token_file->string()) + "\n",
             "DEBUG korvane_mcp::bridge: connecting to Korvane bridge endpoint=" + endpoint + "\n",
             "DEBUG korvane_mcp::bridge: authenticating with Korvane bridge\n",
             "DEBUG korvane_mcp::bridge: sending bridge request method=\"bridge.auth\" id=1\n",
             "DEBUG korvane_mcp::bridge: bridge request succeeded method=\"bridge.auth\"\n",
             "DEBUG korvane_mcp::bridge: bridge authentication succeeded\n",
             "DEBUG korvane_mcp::bridge: sending bridge request method=\"website.list\" id=2\n",
             "DEBUG korvane_mcp::bridge: bridge request succeeded method=\"website.list\"\n"}));
}

TEST_F(Bridge, NothingIsOpenedWithoutAToken) {
  auto& fake = serve();
  // The pipe is being served, so the failure can only come from the token. No connection at all
  // shows that the token is read first and that a failed read ends the call there.
  std::filesystem::remove(*options_.token_file);
  EXPECT_EQ(call(), "Korvane is not running. Please start Korvane first.");
  EXPECT_EQ(fake.connections(), 0u);
  const Lines warnings = events(" WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(" WARN korvane_mcp::paths: failed to read bridge token"));
}

TEST_F(Bridge, AMissingPipeIsNotRunning) {
  // No fake runs here, so the test writes the token file itself; otherwise the call would already
  // end at the token, with the same user text. The single bridge event shows that it got as far as
  // connecting and no further.
  test::write_token_file(*options_.token_file, token);
  EXPECT_EQ(call(), "Korvane is not running. Please start Korvane first.");
  EXPECT_EQ(events("DEBUG korvane_mcp::bridge"),
            Lines{"DEBUG korvane_mcp::bridge: connecting to Korvane bridge endpoint=" +
                  quoted_endpoint() + "\n"});
}

// One failure of a plain call: what the application does on its connection, the user text
// and the WARN events of the bridge, and whether the tool's request went out.
struct Failure {
  const char* desc;
  FakeScript script;
  std::string outcome;
  Lines warnings;
  // False when the call ends during the authentication: the application then receives one line
  // instead of two. The streamed cases use the same struct, but their loop does not look at this
  // field.
  bool request_sent = true;
};

// `more` follows the method directly and brings its own leading space, as in " code=5".
std::string warn(std::string_view message, std::string_view method, std::string_view more = "") {
  return " WARN korvane_mcp::bridge: " + std::string(message) + " method=\"" + std::string(method) +
         "\"" + std::string(more) + "\n";
}

FakeScript after_auth(std::vector<FakeStep> steps) {
  // The read_any takes the tool's request, so `steps` begin only once that request has arrived.
  // With no steps the application authenticates the caller and then never answers.
  FakeScript script{FakeStep::authenticate(std::string(token)), FakeStep::read_any()};
  script.insert(script.end(), steps.begin(), steps.end());
  return script;
}

FakeScript auth_answered(std::string line) {
  // Reads the authentication without checking it and replies with `line`. There is no further
  // read, because the cases that use this end before a request is sent.
  return {FakeStep::read_any(), FakeStep::send(std::move(line))};
}

TEST_F(Bridge, EveryFailureOfAPlainCall) {
  // Logged when the authentication reply is no error but its result is not an object whose "ok" is
  // the JSON value true. The string "true", the number 1, a bare true and null all fail; further
  // members beside a true "ok" do no harm.
  const std::string unexpected_auth =
      " WARN korvane_mcp::bridge: bridge authentication returned "
      "unexpected result\n";
  // The text for error code -32001 at either stage, in the reply to the authentication or to the
  // tool's request, and for an authentication result that is not accepted.
  const std::string auth_failed =
      "Authentication with Korvane failed (token rotated?). Please restart Korvane.";
  // The position after this prefix counts the bytes of the line. `{"result":` has 10 and fails at
  // column 10; the 100 MiB line has 11 bytes before its 100 * 2^20 letters and fails at column
  // 104857611. A million opening brackets are given up at the 128th.
  const std::string parse = "Unexpected response from Korvane: failed to parse JSON-RPC response: ";
  // A plain request takes the first line as its reply, whatever it is: a notification has no
  // result and reads as null, and what follows the line is ignored. When error and result come
  // together, the error wins, with an empty message if it has none. A close before any byte of the
  // reply means not running, while a close inside a line leaves the part received to be parsed and
  // gives a parse error. Parse and UTF-8 faults log no warning.
  const std::vector<Failure> cases = {
      {"refused token",
       {FakeStep::read_any(), FakeStep::send(test::error_line(1, -32001, "denied"))},
       auth_failed,
       {warn("bridge returned an error", "bridge.auth", " code=-32001")},
       false},
      {"auth result ok as a string",
       auth_answered(test::result_line(1, R"({"ok":"true"})")),
       auth_failed,
       {unexpected_auth},
       false},
      {"auth result ok as a number",
       auth_answered(test::result_line(1, R"({"ok":1})")),
       auth_failed,
       {unexpected_auth},
       false},
      {"auth result true",
       auth_answered(test::result_line(1, "true")),
       auth_failed,
       {unexpected_auth},
       false},
      {"auth result null",
       auth_answered(test::result_line(1, "null")),
       auth_failed,
       {unexpected_auth},
       false},
      {"auth result with more members",
       {FakeStep::read_any(), FakeStep::send(test::result_line(1, R"({"user":1,"ok":true})")),
        FakeStep::read_any(), FakeStep::send(test::result_line(2, "7"))},
       "= 7",
       {}},
      {"closed after the authentication",
       after_auth({FakeStep::close()}),
       "Korvane is not running. Please start Korvane first.",
       {warn("bridge closed the connection (EOF)", "website.list")}},
      {"closed before the authentication reply",
       {FakeStep::read_any(), FakeStep::close()},
       "Korvane is not running. Please start Korvane first.",
       {warn("bridge closed the connection (EOF)", "bridge.auth")},
       false},
      {"error reply with data",
       after_auth({FakeStep::send(
           R"({"error":{"code":-32601,"message":"no such method","data":{"b":2,"a":"x"}}})"
           "\n")}),
       R"(Korvane returned an error (code -32601): no such method ({"a":"x","b":2}))",
       {warn("bridge returned an error", "website.list", " code=-32601")}},
      {"error reply -32001 to the tool's request",
       after_auth({FakeStep::send(test::error_line(2, -32001, "rotated"))}),
       auth_failed,
       {warn("bridge returned an error", "website.list", " code=-32001")}},
      {"error and result together",
       after_auth({FakeStep::send(R"({"result":1,"error":{"code":5}})"
                                  "\n")}),
       "Korvane returned an error (code 5): ",
       {warn("bridge returned an error", "website.list", " code=5")}},
      {"a notification as the reply",
       after_auth({FakeStep::send(test::notification_line("package.progress", "{}"))}),
       "= null",
       {}},
      {"only the first line is read",
       after_auth({FakeStep::send(test::result_line(2, "1") + "garbage\n")}),
       "= 1",
       {}},
      {"empty line",
       after_auth({FakeStep::send("\n")}),
       parse + "EOF while parsing a value at line 1 column 0",
       {}},
      {"carriage return only",
       after_auth({FakeStep::send("\r\n")}),
       parse + "EOF while parsing a value at line 1 column 0",
       {}},
      {"not JSON",
       after_auth({FakeStep::send("hello\n")}),
       parse + "expected value at line 1 column 1",
       {}},
      {"truncated",
       after_auth({FakeStep::send("{\"result\":\n")}),
       parse + "EOF while parsing a value at line 1 column 10",
       {}},
      {"closed in the middle of a line",
       after_auth({FakeStep::send("{\"result\":[1,2"), FakeStep::close()}),
       parse + "EOF while parsing a list at line 1 column 14",
       {}},
      {"not UTF-8",
       after_auth({FakeStep::send("{\"result\":\"\xff\"}\n")}),
       "I/O error while talking to Korvane: stream did not contain valid UTF-8",
       {}},
      {"a million levels",
       after_auth({FakeStep::send(std::string(1'000'000, '[') + "\n")}),
       parse + "recursion limit exceeded at line 1 column 128",
       {}},
      {"100 MiB in one line",
       after_auth({FakeStep::send("{\"result\":\""), FakeStep::send(std::string(1 << 20, 'x'), 100),
                   FakeStep::send("\n")}),
       parse + "EOF while parsing a string at line 1 column " + std::to_string(11 + (100 << 20)),
       {}},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.desc);
    auto& fake = serve({c.script});
    EXPECT_EQ(call(60s), c.outcome);  // 100 MiB take a while under Wine
    // Reading the events in each round also uses them up, so the next case sees only its own
    // warnings.
    EXPECT_EQ(events(" WARN"), c.warnings);
    ASSERT_TRUE(fake.wait_until_closed(1, settle));
    const Lines sent = fake.received().at(0);
    EXPECT_EQ(sent.size(), c.request_sent ? 2u : 1u);
    // Ends this round's fake, and with it the reference `fake`, before the next case serves the
    // same endpoint with its own script.
    fake_.reset();
  }
}

TEST_F(Bridge, TheReplyWaitStartsAfterTheWriteAndEndsAtTheTimeout) {
  // Each reply comes within the timeout of its own request, the two together take longer.
  auto& fake = serve({{FakeStep::read_any(), FakeStep::wait(300ms),
                       FakeStep::send(test::result_line(1, R"({"ok":true})")), FakeStep::read_any(),
                       FakeStep::wait(300ms), FakeStep::send(test::result_line(2, "1"))},
                      after_auth({})});
  // The two waits come to at least 600 ms, more than the 500 ms allowed, so a single timeout over
  // the whole call would fail here.
  EXPECT_EQ(call(500ms), "= 1");
  const auto started = std::chrono::steady_clock::now();
  // The second connection gets the second script, which never answers the request. Only a lower
  // bound is checked below, since a slow machine can stretch the wait but not shorten it.
  EXPECT_EQ(call(200ms), "Korvane did not respond in time.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_EQ(events(" WARN"), Lines{warn("bridge request timed out", "website.list")});
  EXPECT_TRUE(fake.wait_until_closed(2, settle));
}

TEST_F(Bridge, AnExtraCallWithoutAFreeInstanceIsNotRunning) {
  // One instance, held by a call whose reply is slow while a second call comes.
  auto& fake =
      serve({after_auth({FakeStep::wait(300ms), FakeStep::send(test::result_line(2, "1"))})}, 1);
  const BridgeConfig settings = config();
  auto [first, second] =
      run_loop(io_, [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
        // A coroutine made from a lambda reaches its captures through the closure, so the closure
        // must live until the coroutine ends. As a named local of the awaiting coroutine it does;
        // a temporary would be gone at the first suspension.
        const auto call_later = [&]() -> asio::awaitable<BridgeResult> {
          // 100 ms is time enough for the first call to take the only instance, and well short of
          // the 300 ms its reply takes, so the second call comes while the pipe is occupied.
          asio::steady_timer later(co_await asio::this_coro::executor, 100ms);
          co_await later.async_wait(asio::use_awaitable);
          auto calling = settings.call("website.list", json::Value(json::Object{}));
          co_return co_await std::move(calling);
        };
        auto one = settings.call("website.list", json::Object{});
        auto two = call_later();
        // Waits for both and gives the results in the order of the operands. An exception in one
        // would cancel the other, but a failed call comes back as a value, so the refused second
        // call leaves the first one running.
        auto [a, b] = co_await (std::move(one) && std::move(two));
        co_return std::pair{render(a), render(b)};
      });
  EXPECT_EQ(first, "= 1");
  EXPECT_EQ(second, "Korvane is not running. Please start Korvane first.");
  EXPECT_TRUE(fake.wait_until_closed(1, settle));
}

// ---- Through one connection ----

// Runs `body` with a connection to the fake application, opened with `timeout`.
template <class Body>
auto with_connection(asio::io_context& io, const std::string& endpoint,
                     std::chrono::nanoseconds timeout, Body body) {
  return run_loop(io, [&, timeout]() -> asio::awaitable<std::string> {
    auto connection =
        BridgeConnection::connect(co_await asio::this_coro::executor, endpoint, timeout);
    if (!connection)
      co_return connection.error().user_message();
    auto running = body(*connection);
    co_return co_await std::move(running);
  });
}

TEST_F(Bridge, ALineReadyWithTheDeadlineWins) {
  // Both replies are on the pipe before the requests are written; a zero timeout has passed
  // by the time each wait begins.
  serve({{FakeStep::send(test::result_line(1, R"({"ok":true})") + test::result_line(2, "3")),
          FakeStep::read_any(), FakeStep::read_any()}});
  const std::string outcome = with_connection(
      io_, options_.endpoint, 0ns, [&](BridgeConnection& c) -> asio::awaitable<std::string> {
        // Leaves the fake time to put both lines on the pipe before the first wait begins; without
        // it the zero timeout could win.
        asio::steady_timer arrive(co_await asio::this_coro::executor, 200ms);
        co_await arrive.async_wait(asio::use_awaitable);
        auto authenticating = c.authenticate(std::string(token));
        auto authenticated = co_await std::move(authenticating);
        if (!authenticated)
          co_return authenticated.error().user_message();
        // Both replies came in one send, so what lies behind the first newline must be kept from
        // the authentication for this request. The 3 of the second line as the outcome shows that
        // it was.
        auto requesting = c.request("website.list", json::Value(json::Object{}));
        co_return render(co_await std::move(requesting));
      });
  EXPECT_EQ(outcome, "= 3");
}

// A streamed "package.install" on `connection`, rendered; "package.progress" notifications go to
// `handler`.
asio::awaitable<std::string> install(BridgeConnection& connection,
                                     BridgeConnection::NotificationHandler handler) {
  // `connection` is only a reference here: the caller has to keep it alive until this coroutine
  // ends, as with_connection does.
  auto streaming = connection.request_streaming("package.install", json::Value(json::Object{}),
                                                "package.progress", std::move(handler));
  co_return render(co_await std::move(streaming));
}

// A notification handler that finishes at once, for tests in which only the outcome counts.
asio::awaitable<void> ignore(json::Value) {
  co_return;
}

TEST_F(Bridge, AFailedWriteIsAnIoError) {
  // The application closes the connection at once; a request far larger than the pipe's
  // buffer cannot be written whole.
  serve({{FakeStep::close()}});
  // 16 << 20 is 16777216 bytes.
  json::Object params{{"blob", std::string(16 << 20, 'b')}};
  const std::string outcome = with_connection(
      io_, options_.endpoint, 5s, [&](BridgeConnection& c) -> asio::awaitable<std::string> {
        auto requesting = c.request("website.list", json::Value(std::move(params)));
        co_return render(co_await std::move(requesting));
      });
  // The system's own words differ between platforms, so only the frame around them and the form of
  // the error number are checked.
  EXPECT_TRUE(std::regex_match(
      outcome, std::regex(R"(I/O error while talking to Korvane: .+ \(os error \d+\))")))
      << outcome;
  // A failed write reaches the caller as an I/O error and is not logged as a warning, unlike a
  // close seen while waiting for a reply.
  EXPECT_EQ(events(" WARN"), Lines{});
}

TEST_F(Bridge, StreamedRequestHandsOverItsNotifications) {
  // Of the five lines, the first, third and fourth are handed over: a missing "params" arrives as
  // null, and an "id" of null still counts as a notification. The second has another method and is
  // passed over. The fifth has the right method but a real id, which makes it the final reply
  // although 3 is not the request's id; without a result it gives null.
  serve({{FakeStep::read_any(),
          FakeStep::send(test::notification_line("package.progress", R"({"percent":5})") +
                         R"({"method":"other"})"
                         "\n"
                         R"({"method":"package.progress"})"
                         "\n" +
                         R"({"method":"package.progress","id":null,"params":[1]})"
                         "\n" +
                         R"({"method":"package.progress","id":3})"
                         "\n")}});
  Lines handed;
  const std::string outcome = with_connection(io_, options_.endpoint, 5s, [&](BridgeConnection& c) {
    return install(c, [&](json::Value params) -> asio::awaitable<void> {
      handed.push_back(json::to_compact(params));
      co_return;
    });
  });
  EXPECT_EQ(outcome, "= null");
  EXPECT_EQ(handed, (Lines{R"({"percent":5})", "null", "[1]"}));
  // The prefix ending in "s" picks out the "sending" events. There is exactly one, with id 1,
  // because this connection was not authenticated.
  EXPECT_EQ(events("DEBUG korvane_mcp::bridge: s"),
            Lines{"DEBUG korvane_mcp::bridge: sending bridge request (streaming notifications) "
                  "method=\"package.install\" id=1\n"});
}

TEST_F(Bridge, EachStreamedLineGetsTheWholeTimeout) {
  // Four notifications 150 ms apart under a 300 ms timeout; then a handler that takes 400 ms,
  // which does not count against the wait for the final reply 500 ms after its notification.
  FakeScript script{FakeStep::read_any()};
  for (int i = 0; i < 4; ++i) {
    script.push_back(FakeStep::wait(150ms));
    script.push_back(FakeStep::send(test::notification_line("package.progress", "{}")));
  }
  script.push_back(FakeStep::send(test::notification_line("package.progress", R"({"slow":1})")));
  script.push_back(FakeStep::wait(500ms));
  script.push_back(FakeStep::send(test::result_line(1, R"({"installed":true})")));
  serve({script});
  int handled = 0;
  const std::string outcome =
      with_connection(io_, options_.endpoint, 300ms, [&](BridgeConnection& c) {
        return install(c, [&](json::Value params) -> asio::awaitable<void> {
          ++handled;
          // The other four notifications carry an empty object, so only the last one keeps the
          // handler busy.
          if (params.find("slow") != nullptr) {
            asio::steady_timer busy(co_await asio::this_coro::executor, 400ms);
            co_await busy.async_wait(asio::use_awaitable);
          }
        });
      });
  EXPECT_EQ(outcome, R"(= {"installed":true})");
  // Four quick notifications and the slow one; the final reply does not go to the handler.
  EXPECT_EQ(handled, 5);
  EXPECT_EQ(events("DEBUG korvane_mcp::bridge: bridge s"),
            Lines{"DEBUG korvane_mcp::bridge: bridge streaming request succeeded "
                  "method=\"package.install\"\n"});
}

TEST_F(Bridge, EveryFailureOfAStreamedRequest) {
  const std::string progress = test::notification_line("package.progress", "{}");
  // Faults in a streamed line have a shorter prefix than those of a plain reply, without "failed
  // to parse JSON-RPC response". Notifications that came before do not soften a failure: a close
  // or a silence after one ends the request as it would without. In the UTF-8 case \xc3 opens a
  // two-byte character, but "(" cannot continue it. An error member without a code is an
  // unexpected response, not an error of the application.
  const std::vector<Failure> cases = {
      {"empty line",
       {FakeStep::read_any(), FakeStep::send(progress + "\n")},
       "Unexpected response from Korvane: EOF while parsing a value at line 1 column 0",
       {}},
      {"a final reply that is no reply",
       {FakeStep::read_any(), FakeStep::send("[1,null,3]\n")},
       "Unexpected response from Korvane: invalid length 3, expected fewer elements in array",
       {}},
      {"an error member without a code",
       {FakeStep::read_any(), FakeStep::send(R"({"id":1,"error":{"message":"x"}})"
                                             "\n")},
       "Unexpected response from Korvane: missing field `code`",
       {}},
      {"no final reply in time",
       {FakeStep::read_any(), FakeStep::send(progress)},
       "Korvane did not respond in time.",
       {warn("bridge request timed out", "package.install")}},
      {"closed",
       {FakeStep::read_any(), FakeStep::send(progress), FakeStep::close()},
       "Korvane is not running. Please start Korvane first.",
       {warn("bridge closed the connection (EOF)", "package.install")}},
      {"not UTF-8",
       {FakeStep::read_any(), FakeStep::send("\xc3(\n")},
       "I/O error while talking to Korvane: stream did not contain valid UTF-8",
       {}},
      {"refused token",
       {FakeStep::read_any(), FakeStep::send(test::error_line(1, -32001, "no"))},
       "Authentication with Korvane failed (token rotated?). Please restart Korvane.",
       {warn("bridge returned an error", "package.install", " code=-32001")}},
      {"error reply",
       {FakeStep::read_any(), FakeStep::send(test::error_line(1, 9, "disk full"))},
       "Korvane returned an error (code 9): disk full",
       {warn("bridge returned an error", "package.install", " code=9")}},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.desc);
    auto& fake = serve({c.script});
    const std::string outcome =
        with_connection(io_, options_.endpoint, 300ms,
                        [](BridgeConnection& conn) { return install(conn, ignore); });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(events(" WARN"), c.warnings);
    EXPECT_TRUE(fake.wait_until_closed(1, settle));
    fake_.reset();
  }
}

TEST_F(Bridge, ACallerThatGivesUpClosesThePipeAtOnce) {
  // The application never answers; the caller's own deadline ends the wait long before the
  // connection's 65 seconds, for a streamed request and for a whole call.
  auto& fake = serve({{FakeStep::read_any()}, after_auth({})});
  const std::string endpoint = options_.endpoint;
  const BridgeConfig settings = config(std::chrono::seconds(65));
  const auto started = std::chrono::steady_clock::now();
  const auto winners = run_loop(io_, [&]() -> asio::awaitable<std::vector<std::size_t>> {
    const auto executor = co_await asio::this_coro::executor;
    std::vector<std::size_t> out;
    {
      const auto stream = [&]() -> asio::awaitable<BridgeResult> {
        auto connection = BridgeConnection::connect(co_await asio::this_coro::executor, endpoint,
                                                    std::chrono::seconds(65));
        if (!connection)
          co_return std::unexpected(connection.error());
        auto streaming = connection->request_streaming(
            "package.install", json::Value(json::Object{}), "package.progress", ignore);
        co_return co_await std::move(streaming);
      };
      auto streamed = stream();
      asio::steady_timer deadline(executor, 100ms);
      auto waiting = deadline.async_wait(asio::use_awaitable);
      auto raced = co_await (std::move(streamed) || std::move(waiting));
      out.push_back(raced.index());
    }
    {
      auto whole = settings.call("website.list", json::Object{});
      asio::steady_timer deadline(executor, 100ms);
      auto waiting = deadline.async_wait(asio::use_awaitable);
      auto raced = co_await (std::move(whole) || std::move(waiting));
      out.push_back(raced.index());
    }
    co_return out;
  });
  EXPECT_EQ(winners, (std::vector<std::size_t>{1, 1}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(fake.wait_until_closed(2, settle));
  EXPECT_EQ(fake.received().at(1), (Lines{auth_line(), list_line}));
  EXPECT_EQ(events(" WARN"), Lines{});  // a dropped wait is no timeout of the bridge
}

}  // namespace
}  // namespace korvane::bridge
