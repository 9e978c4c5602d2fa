/*
 * Plays a client's JSON-RPC lines into a served connection and compares the lines written back,
 * and often the captured log, with exact text. Most tests call serve_text, which runs an event
 * loop until the connection has ended and then returns the written lines with the quit reason or
 * handshake error, so expectations look at a finished connection. The input ends right after its
 * last line, so requests still running then are answered during the drain, under the deadline in
 * ServiceOptions. Tests that need an input or a write failure serve_text cannot give run
 * serve_server on their own loop.
 */
#include "mcp/service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "mcp/fake_handler.hpp"
#include "mcp/transcript.hpp"

namespace korvane::mcp {
namespace {

using test::initialize_request;
using test::lines_of;
using test::serve_text;

// The tail of the initialize result. Its last brace closes the result object, so init_answer adds
// just one more brace to close the message.
constexpr std::string_view fake_identity =
    R"("capabilities":{"tools":{}},"serverInfo":{"name":"fake","version":"9.9"},"instructions":"hi"})";

// The id is pasted in as raw JSON: "0" gives the number 0, and a string id would have to bring its
// own quotes.
std::string init_answer(std::string_view id, std::string_view version) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":{"protocolVersion":")" +
         std::string(version) + "\"," + std::string(fake_identity) + "}";
}

// Uses id 0, as initialize_request does, so the matching reply is init_answer("0", ...). The
// version goes in unescaped and must not hold quotes or backslashes.
std::string initialize_with(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
         std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"test-client","version":"0.1"}}})";
}

// GoogleTest builds a new fixture for each test, so what the handler has seen starts empty in
// each. Within one test that loops over cases, the same handler serves them all.
class Service : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeHandler> handler = std::make_shared<test::FakeHandler>();
  // The drain deadline. Sleeps in tests that use it must stay well below 2000 ms, or their answers
  // would be dropped; the longest is 400 ms.
  ServiceOptions quick{std::chrono::milliseconds(2000)};
};

TEST_F(Service, HandshakeChoosesTheSmallerProtocolVersion) {
  struct Case {
    std::string requested, answered;
  };
  // The smaller version is found by plain string order, not from a list of known versions.
  // "2025-11" is a prefix of "2025-11-25" and so smaller, and comes back unchanged;
  // "2025-11-25-draft" and "zzz" sort after it and are answered with "2025-11-25".
  const std::vector<Case> cases = {{"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
                                   {"2026-01-01", "2025-11-25"}, {"2025-11-25-draft", "2025-11-25"},
                                   {"2025-11", "2025-11"},       {"zzz", "2025-11-25"}};
  for (const Case& c : cases) {
    auto out = serve_text(handler, lines_of({initialize_with(c.requested)}));
    ASSERT_TRUE(out.quit) << c.requested;
    EXPECT_EQ(out.lines, std::vector<std::string>{init_answer("0", c.answered)}) << c.requested;
  }
}

TEST_F(Service, PingBeforeInitializeAndMalformedLinesDuringTheHandshake) {
  test::LogCapture logs;
  // In order: a byte order mark before a ping, a CRLF line end, two blank lines, a line that is
  // not JSON, a notification without the jsonrpc member, and the initialize request. None of them
  // may end the handshake.
  auto out = serve_text(handler,
                        "\xEF\xBB\xBF"
                        R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
                        "\r\n\r\n\nnot json\n"
                        R"({"method":"vendor/x"})"
                        "\n" +
                            std::string(initialize_request) + "\r\n");
  ASSERT_TRUE(out.quit);
  // The optional holds a std::expected, so this comparison also fails when the connection ended
  // with an error string instead of a reason.
  EXPECT_EQ(*out.quit, QuitReason::Closed);
  // Three replies for all that input: the blank lines and the vendor notification get none, and
  // the parse error carries no id because none could be read.
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           R"({"jsonrpc":"2.0","id":"p","result":{}})",
                           R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})",
                           init_answer("0", "2025-11-25")}));
  EXPECT_EQ(logs.matching("Service initialized as server").size(), 1u);
  EXPECT_EQ(logs.matching("Ignoring non-MCP notification 'vendor/x' for compatibility").size(), 1u);
}

TEST_F(Service, HandshakeFailures) {
  struct Case {
    const char* desc;
    std::string input;
    std::string description_start;
  };
  // A ping is answered but does not count as the start of a session, so input with only a ping
  // fails just like empty input. Any other message in first place is named in the error; the
  // request case checks that it is quoted in full.
  const std::vector<Case> cases = {
      {"no input", "", "connection closed: initialize request"},
      {"only a ping", lines_of({R"({"jsonrpc":"2.0","id":1,"method":"ping"})"}),
       "connection closed: initialize request"},
      {"a request first", lines_of({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"}),
       R"(expected initialize request, but received: {"jsonrpc":"2.0","id":1,"method":"tools/list"})"},
      {"a notification first",
       lines_of({R"({"jsonrpc":"2.0","method":"notifications/initialized"})"}),
       "expected initialize request, but received: "},
      {"a response first", lines_of({R"({"jsonrpc":"2.0","id":1,"result":{}})"}),
       "expected initialize request, but received: "},
  };
  for (const Case& c : cases) {
    auto out = serve_text(handler, c.input);
    // Must be an ASSERT, since the next check dereferences the optional.
    ASSERT_TRUE(out.handshake_error) << c.desc;
    EXPECT_TRUE(out.handshake_error->starts_with(c.description_start))
        << c.desc << ": " << *out.handshake_error;
  }
}

TEST_F(Service, ABurstOfAnswersLeavesInFewWritesOfWholeLines) {
  std::string input = lines_of({initialize_request});
  constexpr int requests = 200;
  for (int id = 1; id <= requests; ++id)
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"echo"})" + "\n";
  // The 201 lines come to about 9 kB, so a 64 KiB chunk lets them arrive together. With the
  // default 7 bytes they would trickle in over more than a thousand reads and there would be no
  // burst to batch.
  auto out = serve_text(handler, input, quick, 64 * 1024);
  ASSERT_EQ(out.lines.size(), requests + 1u);
  // Index 0 holds the initialize answer, so the answer to request id sits at index id. This also
  // requires the burst's answers to keep the order of the requests.
  for (int id = 1; id <= requests; ++id)
    EXPECT_EQ(out.lines[id], R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})");
  // With 201 lines, fewer than 20 writes means more than ten lines per write on average. One write
  // per answer would give 201.
  EXPECT_LT(out.writes, 20u);
}

TEST_F(Service, ServesRequestsNotificationsAndBadLines) {
  test::LogCapture logs;
  // Four of these lines must draw no reply: the initialized notification, the message with a null
  // id, the response to an id nobody asked about, and the error without an id.
  const std::string input = lines_of({
      initialize_request,
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"_meta":{"progressToken":"tok"},"a":1}})",
      "{broken",
      R"({"jsonrpc":"2.0","id":null,"method":"notifications/vendor"})",
      R"({"jsonrpc":"2.0","id":2,"method":"fail"})",
      R"({"jsonrpc":"2.0","id":9,"result":{}})",
      R"({"jsonrpc":"2.0","error":{"code":-1,"message":"client trouble"}})",
      R"({"jsonrpc":"2.0","id":3,"method":"client_info"})",
  });
  // Seven bytes per read cuts the messages into many pieces, so lines have to be put together
  // across reads.
  auto out = serve_text(handler, input, quick, 7);
  ASSERT_TRUE(out.quit);
  // The client_info result returns what the client sent in initialize, with its keys in
  // alphabetical order.
  std::vector<std::string> want = {
      init_answer("0", "2025-11-25"),
      R"({"jsonrpc":"2.0","id":1,"result":{}})",
      R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})",
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"failed"}})",
      R"({"jsonrpc":"2.0","id":3,"result":{"capabilities":{},"clientInfo":{"name":"test-client","version":"0.1"},"protocolVersion":"2025-11-25"}})",
  };
  // Answers may leave in any order; the parse-error reply is written by the loop itself.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(out.lines), sorted(want));
  // Sorting hides the order, so the one fixed position is checked apart: the initialize answer
  // comes first whatever the others do.
  EXPECT_EQ(out.lines.front(), want.front());

  const auto seen = handler->seen();
  auto echo = std::find_if(seen.begin(), seen.end(), [](auto& s) { return s.method == "echo"; });
  ASSERT_NE(echo, seen.end());
  // The handler gets _meta apart from the parameters: progressToken shows up here, and the params
  // below keep only "a".
  EXPECT_EQ(json::to_compact(json::Value(echo->meta)), R"({"progressToken":"tok"})");
  EXPECT_EQ(json::to_compact(json::Value(*echo->params)), R"({"a":1})");

  EXPECT_EQ(logs.matching("client initialized").size(), 1u);
  EXPECT_EQ(logs.matching("received id-less peer error").size(), 1u);
  EXPECT_EQ(logs.matching("Failed to parse message receive: {broken | Error: ").size(), 1u);
  EXPECT_EQ(logs.matching("Parse error on incoming message: ").size(), 1u);
  // Matching from the level onward pins the level and the target too, not just the message. The
  // failed request is both answered and logged as a warning.
  EXPECT_EQ(logs.matching(" WARN serve: mcp::service: response error id=2").size(), 1u);
  const auto finished = logs.matching("serve finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].find(" INFO serve: mcp::service: serve finished quit_reason=Closed"),
            std::string::npos)
      << finished[0];
  EXPECT_EQ(logs.matching("input stream terminated").size(), 1u);
}

TEST_F(Service, AnswersLeaveAsTheirRequestsFinish) {
  const std::string input = lines_of({
      initialize_request,
      R"({"jsonrpc":"2.0","id":1,"method":"sleep","params":{"ms":400}})",
      R"({"jsonrpc":"2.0","id":2,"method":"sleep","params":{"ms":10}})",
  });
  auto out = serve_text(handler, input, quick);
  // Request 2 sleeps 10 ms and overtakes request 1, which sleeps 400 ms. The wide gap keeps this
  // order stable on a slow machine.
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                init_answer("0", "2025-11-25"),
                R"({"jsonrpc":"2.0","id":2,"result":{"slept":10,"cancelled":false}})",
                R"({"jsonrpc":"2.0","id":1,"result":{"slept":400,"cancelled":false}})"}));
}

TEST_F(Service, CancellationSetsTheSignalAndTheAnswerIsStillWritten) {
  test::LogCapture logs;
  // The 300 ms sleep keeps request "c" running while the two cancellations are read. The second
  // names an id that is not running.
  const std::string input = lines_of({
      initialize_request,
      R"({"jsonrpc":"2.0","id":"c","method":"sleep","params":{"ms":300}})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c","reason":"user"}})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"nobody"}})",
  });
  auto out = serve_text(handler, input, quick);
  ASSERT_EQ(out.lines.size(), 2u);
  // Cancelling only raises a flag the handler can look at: it still sleeps the full 300 ms, and
  // its answer reports cancelled as true.
  EXPECT_EQ(out.lines[1], R"({"jsonrpc":"2.0","id":"c","result":{"slept":300,"cancelled":true}})");
  const auto cancelled = logs.matching("mcp::service: cancelled");
  // One log line for two cancellations: the unknown id is passed over without one.
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_NE(cancelled[0].find(R"(cancelled id="c" reason=Some("user"))"), std::string::npos)
      << cancelled[0];
}

TEST_F(Service, DrainWaitsForRunningRequestsOnlyUntilTheDeadline) {
  test::LogCapture logs;
  const std::string input = lines_of({
      initialize_request,
      R"({"jsonrpc":"2.0","id":1,"method":"sleep","params":{"ms":20}})",
      R"({"jsonrpc":"2.0","id":2,"method":"sleep","params":{"ms":1500}})",
  });
  // The deadline falls between the two sleeps: 20 ms ends inside 300 ms, 1500 ms does not. Request
  // 2 therefore goes unanswered, yet the connection still ends as Closed.
  auto out = serve_text(handler, input, ServiceOptions{std::chrono::milliseconds(300)});
  ASSERT_TRUE(out.quit);
  EXPECT_EQ(*out.quit, QuitReason::Closed);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           init_answer("0", "2025-11-25"),
                           R"({"jsonrpc":"2.0","id":1,"result":{"slept":20,"cancelled":false}})"}));
  EXPECT_EQ(
      logs.matching(" WARN serve: mcp::service: timed out draining in-flight responses").size(),
      1u);
}

TEST_F(Service, AThrowingRequestIsAnsweredWithAnInternalErrorAndServingGoesOn) {
  test::LogCapture logs;
  const std::string input = lines_of({
      initialize_request,
      R"({"jsonrpc":"2.0","id":1,"method":"throw"})",
      R"({"jsonrpc":"2.0","id":2,"method":"echo"})",
  });
  auto out = serve_text(handler, input, quick);
  ASSERT_TRUE(out.quit);
  // The throw costs only its own request: id 1 gets the generic error and id 2 is served as usual.
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                init_answer("0", "2025-11-25"),
                R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}})",
                R"({"jsonrpc":"2.0","id":2,"result":{}})"}));
  const auto failed = logs.matching("request task failed");
  ASSERT_EQ(failed.size(), 1u);
  // The exception's text goes to the log; the client sees just "Internal error".
  EXPECT_NE(failed[0].find("handler blew up"), std::string::npos) << failed[0];
  EXPECT_EQ(logs.matching("response error").size(), 1u);
}

// The sink is held back after the initialize answer until every request has reached the
// handler: the loop must go on reading and starting requests while the client does not read.
TEST_F(Service, AClientThatStopsReadingStallsNothingElse) {
  std::shared_ptr<bool> opened_by_gate;
  auto make_sink = [&](asio::any_io_executor ex, std::shared_ptr<test::Transcript> transcript) {
    // One open write lets the initialize answer out, and the next write is held. Initialize and
    // the four numbered requests make five, so the gate opens once all have come in. If the loop
    // stalled behind the write, the sink's patience would run out after ten seconds instead of
    // hanging the test.
    auto made = std::make_unique<test::GatedSink>(ex, std::move(transcript), 1,
                                                  [&] { return handler->seen().size() >= 5; });
    opened_by_gate = made->opened_by_gate;
    return made;
  };
  const std::string input = lines_of({
      initialize_request,
      R"({"jsonrpc":"2.0","id":1,"method":"notify"})",
      R"({"jsonrpc":"2.0","id":2,"method":"echo"})",
      "not json",
      R"({"jsonrpc":"2.0","id":3,"method":"sleep","params":{"ms":20}})",
      R"({"jsonrpc":"2.0","id":4,"method":"echo"})",
  });
  auto out = serve_text(handler, input, quick, 7, make_sink);
  ASSERT_TRUE(out.quit);
  EXPECT_TRUE(*opened_by_gate) << "requests reached the handler only once output moved";
  // Everything arrives afterwards, whole and once; the notification before its request's answer.
  const std::string notification =
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1,"progressToken":7}})";
  // Listed in input order for reading; of the order, only the first line and the notification
  // ahead of expected[2] are checked.
  std::vector<std::string> expected = {
      init_answer("0", "2025-11-25"),
      notification,
      R"({"jsonrpc":"2.0","id":1,"result":{"sent":true}})",
      R"({"jsonrpc":"2.0","id":2,"result":{}})",
      R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})",
      R"({"jsonrpc":"2.0","id":3,"result":{"slept":20,"cancelled":false}})",
      R"({"jsonrpc":"2.0","id":4,"result":{}})"};
  std::vector<std::string> got = out.lines;
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), expected.front());
  // Returns an iterator into got, so it has to be used before the sort. A missing notification
  // yields end() and fails the comparison; a missing answer passes it but is caught by the full
  // comparison below.
  const auto at = [&](const std::string& line) { return std::find(got.begin(), got.end(), line); };
  EXPECT_LT(at(notification), at(expected[2]));
  // Both lists are sorted only after the order checks, because sorting loses the order of arrival.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// Input ends while the client does not read: the drain's deadline ends the connection anyway,
// and what was not written is given up.
TEST_F(Service, TheDrainGivesUpOnAClientThatDoesNotRead) {
  test::LogCapture logs;
  std::shared_ptr<bool> opened_by_gate;
  auto make_sink = [&](asio::any_io_executor ex, std::shared_ptr<test::Transcript> transcript) {
    // The held write waits for the log line that reports the end of serving. A connection that
    // waited for this write first could never log it, and only the sink's patience would let it
    // go.
    auto made = std::make_unique<test::GatedSink>(
        ex, std::move(transcript), 1, [&] { return !logs.matching("serve finished").empty(); });
    opened_by_gate = made->opened_by_gate;
    return made;
  };
  const std::string input =
      lines_of({initialize_request, R"({"jsonrpc":"2.0","id":1,"method":"echo"})"});
  auto out =
      serve_text(handler, input, ServiceOptions{std::chrono::milliseconds(300)}, 7, make_sink);
  ASSERT_TRUE(out.quit);
  EXPECT_EQ(*out.quit, QuitReason::Closed);
  EXPECT_TRUE(*opened_by_gate) << "the connection waited for the client";
  EXPECT_EQ(logs.matching("timed out draining in-flight responses").size(), 1u);
}

// Hands out `text` in one read, then fails as memory running out for a huge line would.
class ExhaustedInput final : public InputStream {
 public:
  explicit ExhaustedInput(std::string text) : text_(std::move(text)) {}
  asio::awaitable<std::expected<std::size_t, std::string>> read_some(
      std::span<char> buffer) override {
    // In a coroutine the exception surfaces where the read is awaited, not where it is called. It
    // takes a different path from the error string a failed read normally returns.
    if (text_.empty())
      throw std::bad_alloc();
    // A buffer smaller than the text gets just its share; the erase below keeps the rest for the
    // next read, so the throw comes only once everything was handed out.
    const std::size_t n = std::min(buffer.size(), text_.size());
    std::copy_n(text_.data(), n, buffer.data());
    text_.erase(0, n);
    co_return n;
  }
  void close() noexcept override {}

 private:
  std::string text_;
};

TEST_F(Service, AFailureOfTheReadingSideIsAReadErrorThatEndsTheInput) {
  test::LogCapture logs;
  // serve_text always builds a StringSource, so this test drives its own loop to put
  // ExhaustedInput in its place.
  asio::io_context io(1);
  auto transcript = std::make_shared<test::Transcript>();
  std::optional<std::expected<QuitReason, std::string>> quit;
  std::string text = lines_of({initialize_request, R"({"jsonrpc":"2.0","id":1,"method":"echo"})"});
  // The lambda captures locals by reference. That holds because io.run() below returns only when
  // the work is done, while they are still in scope.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto running =
            co_await serve_server(handler, std::make_unique<ExhaustedInput>(std::move(text)),
                                  std::make_unique<test::RecordingSink>(transcript), quick);
        // On a failed handshake quit stays empty, and the ASSERT after the run reports it.
        if (running)
          quit = co_await running->wait();
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(quit);
  EXPECT_EQ(*quit, QuitReason::Closed);
  // The request read before the failure is still answered, just as at an ordinary end of input.
  EXPECT_EQ(transcript->snapshot(),
            (std::vector<std::string>{init_answer("0", "2025-11-25"),
                                      R"({"jsonrpc":"2.0","id":1,"result":{}})"}));
  EXPECT_EQ(logs.matching("Error reading from stream: out of memory").size(), 1u);
  EXPECT_EQ(logs.matching("input stream terminated").size(), 1u);
}

TEST_F(Service, NotificationsThroughThePeerAreWrittenBeforeTheAnswer) {
  const std::string input =
      lines_of({initialize_request, R"({"jsonrpc":"2.0","id":1,"method":"notify"})"});
  auto out = serve_text(handler, input, quick);
  // Order is compared exactly: a progress notification that came after the result would refer to a
  // request the client already takes as finished.
  EXPECT_EQ(
      out.lines,
      (std::vector<std::string>{
          init_answer("0", "2025-11-25"),
          R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1,"progressToken":7}})",
          R"({"jsonrpc":"2.0","id":1,"result":{"sent":true}})"}));
}

TEST_F(Service, LoggedRequestsMaskPasswords) {
  test::LogCapture logs;
  // Request 2 has a number where the tool name belongs, so masking must not depend on a
  // well-formed call. Request 3 makes the handler put a value into its own error message.
  const std::string input = lines_of({
      initialize_request,
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":{"password":"hunter2","new_password":"hunter3"}}})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":5,"arguments":{"password":"hunter4"}}})",
      R"({"jsonrpc":"2.0","id":3,"method":"refuse_secret"})",
  });
  auto out = serve_text(handler, input, quick);
  ASSERT_EQ(out.lines.size(), 4u);
  // The client still gets the refusal whole; only the log line leaves the value out.
  EXPECT_NE(
      std::find(out.lines.begin(), out.lines.end(),
                R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"bad `hunter5`"}})"),
      out.lines.end());
  // The backquoted part, quotes included, is replaced in the log.
  EXPECT_EQ(
      logs.matching(R"x(response error id=3 error={"code":-32602,"message":"bad (not shown)"})x")
          .size(),
      1u);
  // The values share one prefix, so a single search over every captured line finds a leak in any
  // message, not just the ones expected here.
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
  }
  // Masking also covers new_password, so it is not limited to a key named exactly "password". Keys
  // appear in alphabetical order, not as sent.
  EXPECT_EQ(
      logs.matching(
              R"(received request id=1 request={"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{"new_password":"***","password":"***"},"name":"t"}})")
          .size(),
      1u);
}

TEST_F(Service, HugeDeepAndInvalidLinesGetTheParseErrorReply) {
  test::LogCapture logs;
  // A million open brackets would exhaust the stack of a parser that recursed without a limit.
  // Next comes a 30 MiB string that is never closed, then a two-byte lead followed by "(", which
  // is not a continuation byte. The last request has no line feed and must still be served when
  // the input ends.
  const std::string input = std::string(initialize_request) + "\n" + std::string(1'000'000, '[') +
                            "\n" + "\"" + std::string(30 * 1024 * 1024, 'x') + "\n" +
                            "\xC3\x28 invalid\n" + R"({"jsonrpc":"2.0","id":1,"method":"echo"})";
  // At the default 7 bytes per read this input would take over four million reads; 8192 brings it
  // down to about four thousand.
  auto out = serve_text(handler, input, quick, 8192);
  const std::string parse_error =
      R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})";
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{init_answer("0", "2025-11-25"), parse_error, parse_error,
                                      parse_error, R"({"jsonrpc":"2.0","id":1,"result":{}})"}));
  // The invalid UTF-8 line is never quoted.
  EXPECT_EQ(logs.matching("Failed to parse message").size(), 2u);
  EXPECT_EQ(logs.matching("Parse error on incoming message").size(), 3u);
}

TEST_F(Service, ReadErrorsEndTheInputAndWriteErrorsLoseOnlyTheirLine) {
  test::LogCapture logs;
  asio::io_context io;
  auto transcript = std::make_shared<test::Transcript>();
  std::optional<std::expected<QuitReason, std::string>> quit;
  // The text fits in one chunk of 1000 bytes. Once it is used up, read returns the error instead
  // of zero bytes, while request 1 is still in its 50 ms sleep.
  auto source = std::make_unique<test::StringSource>(
      lines_of(
          {initialize_request, R"({"jsonrpc":"2.0","id":1,"method":"sleep","params":{"ms":50}})"}),
      1000, std::string("Input/output error (os error 5)"));
  auto sink = std::make_unique<test::RecordingSink>(transcript);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto input = threaded_input(io.get_executor(), std::move(source));
        EXPECT_TRUE(input);
        auto running = co_await serve_server(handler, std::move(*input), std::move(sink), quick);
        EXPECT_TRUE(running);
        {
          // The initialize answer is recorded by now, so only the later one meets the failure. The
          // inner block frees the mutex before the wait below; record takes the same mutex on this
          // thread and would otherwise block forever.
          std::lock_guard lock(transcript->mutex);
          transcript->fail_writes = true;
        }
        quit = co_await running->wait();
      },
      [](std::exception_ptr e) {
        // Rethrowing carries an exception out of io.run() and fails the test, where a detached
        // completion would drop it.
        if (e)
          std::rethrow_exception(e);
      });
  io.run();
  ASSERT_TRUE(quit);
  EXPECT_EQ(*quit, QuitReason::Closed);
  // Only the initialize answer remains, since a failing write records nothing.
  EXPECT_EQ(transcript->snapshot().size(), 1u);
  EXPECT_EQ(logs.matching("ERROR serve: mcp::transport: Error reading from stream: Input/output "
                          "error (os error 5)")
                .size(),
            1u);
  EXPECT_EQ(logs.matching("failed to send pending response during drain").size(), 1u);
}

}  // namespace
}  // namespace korvane::mcp
