// install_package against the fake application in this process: progress forwarding with and
// without a token, the overall deadline (short), also behind a connection whose client does not
// read, and the token file read before anything else.
#include "tools/install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "mcp/handler.hpp"
#include "mcp/peer.hpp"
#include "mcp/transcript.hpp"
#include "support/fake_korvane.hpp"
#include "support/install_tree.hpp"
#include "support/run_loop.hpp"
#include "support/runtime_dir.hpp"

namespace korvane::tools {
namespace {

using namespace std::chrono_literals;
using test::FakeKorvane;
using test::FakeOptions;
using test::FakeScript;
using test::FakeStep;

constexpr std::string_view kToken = "install-token";
// Compared as exact text by the read steps, so the key order matters: sorted, with majorVersion
// before name. The id is 2 because authentication has used 1.
const std::string kInstallLine =
    R"({"id":2,"jsonrpc":"2.0","method":"package.install","params":{"majorVersion":"2","name":"composer"}})"
    "\n";

// The client's side of the notifications: records each line once its (slow) write is done.
class RecordingOutbox final : public mcp::Outbox {
 public:
  explicit RecordingOutbox(std::chrono::milliseconds write_time = {}) : write_time_(write_time) {}
  asio::awaitable<std::expected<void, std::string>> send(std::string line) override {
    // The line is recorded only after the wait. Cancelling the wait makes it throw, so a send that
    // is abandoned midway leaves nothing in `lines`.
    if (write_time_.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, write_time_);
      co_await timer.async_wait(asio::use_awaitable);
    }
    lines.push_back(std::move(line));
    co_return std::expected<void, std::string>{};
  }
  std::vector<std::string> lines;

 private:
  std::chrono::milliseconds write_time_;
};

std::string progress_line(std::string_view params) {
  return R"({"jsonrpc":"2.0","method":"notifications/progress","params":)" + std::string(params) +
         "}\n";
}

class InstallTest : public ::testing::Test {
 protected:
  // Declared first, so it is set up before the other members and restored after them; a fake
  // application is a local of the test body and is gone before either.
  test::RuntimeDir runtime_;
  test::TempDir folder_;
  std::string endpoint_ = test::unique_endpoint();
  // A test that wants a slow client must replace this before it calls context(), because the Peer
  // made there is given the pointer held at that moment.
  std::shared_ptr<RecordingOutbox> outbox_ = std::make_shared<RecordingOutbox>();
  std::size_t forwarded_by_result_ = 0;  // notifications written when the result came

  std::filesystem::path token_file() const { return folder_.path() / "korvane-bridge.token"; }

  // Endpoint and token file are the same ones install() puts in its configuration, which is how
  // the two sides meet. The scripts are used one per connection, in order.
  FakeOptions fake(std::vector<FakeScript> scripts) const {
    FakeOptions options;
    options.endpoint = endpoint_;
    options.token = std::string(kToken);
    options.token_file = token_file();
    options.scripts = std::move(scripts);
    return options;
  }

  // The context of a tools/call whose "_meta" is `meta`.
  mcp::RequestContext context(json::Object meta) const {
    mcp::RequestContext context;
    context.request_id = 4;
    context.meta = std::move(meta);
    context.peer = std::make_shared<mcp::Peer>(outbox_);
    return context;
  }

  // Both limits default to a generous 10s, so a test that wants one to fire shortens just that
  // one. The reply timeout travels in the configuration, the overall deadline as an argument.
  server::CallToolResult install(mcp::RequestContext context,
                                 std::chrono::nanoseconds overall_deadline = 10s,
                                 std::chrono::nanoseconds reply_timeout = 10s) {
    auto config = std::make_shared<const bridge::BridgeConfig>(
        bridge::BridgeConfig{endpoint_, reply_timeout, token_file()});
    return test::run_loop([&]() -> asio::awaitable<server::CallToolResult> {
      schema::PackageInstallArgs args{"composer", "2"};
      auto installing = install_package(config, std::move(args), context, overall_deadline);
      server::CallToolResult result = co_await std::move(installing);
      // Counted inside the coroutine, right after the result: run_loop goes on until the loop has
      // no work left, so a count taken after it would also include sends that finished late.
      forwarded_by_result_ = outbox_->lines.size();
      co_return result;
    });
  }
};

// Notifications of every kind, then the final reply.
FakeScript progress_script() {
  // Four of these are package.progress: a whole percent, no params at all, a fraction with a
  // message, and fields of the wrong types. The package.other line between them must leave no
  // trace.
  return {FakeStep::authenticate(std::string(kToken)),
          FakeStep::read(kInstallLine),
          FakeStep::send(test::notification_line("package.progress", R"({"percent":40})")),
          FakeStep::send(test::notification_line("package.other", R"({"percent":99})")),
          FakeStep::send(R"({"jsonrpc":"2.0","method":"package.progress"})"
                         "\n"),
          FakeStep::send(test::notification_line("package.progress",
                                                 R"({"percent":37.5,"message":"Unpacking"})")),
          FakeStep::send(
              test::notification_line("package.progress", R"({"percent":"90","message":7})")),
          FakeStep::send(test::result_line(2, R"({"installed":"composer","version":"2.8.1"})"))};
}

TEST_F(InstallTest, ForwardsEachProgressNotificationThenAnswersTheResult) {
  // Each send takes a while: they must all be done before the result comes back.
  outbox_ = std::make_shared<RecordingOutbox>(30ms);
  FakeKorvane app(fake({progress_script()}));
  const auto result = install(context(json::Object{{"progressToken", "install-1"}}));
  EXPECT_EQ(result, (server::CallToolResult{
                        "{\n  \"installed\": \"composer\",\n  \"version\": \"2.8.1\"\n}", false}));
  // A numeric percent is passed on with a total of 100. Without one, the notification's position
  // among the package.progress lines stands in and no total is given: the second has no params and
  // yields 2.0, the fourth has the string "90" and yields 4.0. Its message, the number 7, is
  // dropped, and package.other does not advance the count.
  EXPECT_EQ(outbox_->lines,
            (std::vector<std::string>{
                progress_line(R"({"progress":40.0,"progressToken":"install-1","total":100.0})"),
                progress_line(R"({"progress":2.0,"progressToken":"install-1"})"),
                progress_line(R"({"message":"Unpacking","progress":37.5,)"
                              R"("progressToken":"install-1","total":100.0})"),
                progress_line(R"({"progress":4.0,"progressToken":"install-1"})"),
            }));
  // With 30ms per write, a result that overtook the forwarding would show fewer than 4 here.
  EXPECT_EQ(forwarded_by_result_, 4u);
  ASSERT_TRUE(app.wait_until_closed(1, 10s));
  // front() is evaluated only when the check fails, so it is not called on an empty list.
  EXPECT_TRUE(app.problems().empty()) << app.problems().front();
}

TEST_F(InstallTest, WithoutAProgressTokenNothingIsForwardedAndTheResultIsTheSame) {
  // One script for each of the three installs below, since each opens its own connection.
  FakeKorvane app(fake({progress_script(), progress_script(), progress_script()}));
  // No token, a fractional number and an unrelated key: 7.5 is not accepted as a progress token
  // and counts as none.
  for (const json::Object& meta :
       {json::Object{}, json::Object{{"progressToken", 7.5}}, json::Object{{"other", 1}}}) {
    EXPECT_EQ(install(context(meta)).text(),
              "{\n  \"installed\": \"composer\",\n  \"version\": \"2.8.1\"\n}");
  }
  EXPECT_TRUE(outbox_->lines.empty());
}

TEST_F(InstallTest, OverallDeadlineEndsAnInstallThatKeepsReportingProgress) {
  // Every line comes well within the reply timeout; the whole exchange does not.
  FakeScript script{FakeStep::authenticate(std::string(kToken)), FakeStep::read(kInstallLine)};
  // 100 rounds of 20ms make about 2s of progress, far past the 300ms deadline, while the gaps stay
  // far below the 10s reply timeout.
  for (int i = 0; i < 100; ++i) {
    script.push_back(FakeStep::send(test::notification_line("package.progress", "{}")));
    script.push_back(FakeStep::wait(20ms));
  }
  FakeKorvane app(fake({script}));
  test::LogCapture logs("korvane_mcp=debug");
  const auto started = std::chrono::steady_clock::now();
  const auto result = install(context(json::Object{{"progressToken", 1}}), 300ms, 10s);
  // The bound lies below the script's 2s, so an install that merely sat through the script would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(result, (server::CallToolResult{"Korvane did not respond in time.", true}));
  EXPECT_FALSE(outbox_->lines.empty());  // progress kept coming until then
  // The pipe is closed at once.
  EXPECT_TRUE(app.wait_until_closed(1, 1s));
  // Shows that the reply timeout had no part in this: the user text alone could not tell the two
  // limits apart.
  EXPECT_TRUE(logs.matching("bridge request timed out").empty());
  // Exactly two lines are expected, in this order: the warning about the deadline, then the debug
  // line for the failed tool call.
  const auto server_lines = logs.matching("korvane_mcp::server");
  ASSERT_EQ(server_lines.size(), 2u);
  EXPECT_TRUE(server_lines[0].ends_with(
      " WARN korvane_mcp::server: package.install exceeded overall deadline\n"))
      << server_lines[0];
  EXPECT_TRUE(server_lines[1].ends_with(
      "DEBUG korvane_mcp::server: package.install failed error=Korvane did not respond in time\n"))
      << server_lines[1];
}

TEST_F(InstallTest, OverallDeadlineAbandonsAProgressSendUnderWay) {
  // The client does not take the notification in time; the application waits for the pipe.
  outbox_ = std::make_shared<RecordingOutbox>(10s);
  FakeKorvane app(fake({{FakeStep::authenticate(std::string(kToken)), FakeStep::read(kInstallLine),
                         FakeStep::send(test::notification_line("package.progress", "{}"))}}));
  const auto started = std::chrono::steady_clock::now();
  const auto result = install(context(json::Object{{"progressToken", 1}}), 300ms, 10s);
  // run_loop returns only when the loop is out of work, so staying under 3s also proves that the
  // 10s timer of the pending send was cancelled and not left to run out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(result, (server::CallToolResult{"Korvane did not respond in time.", true}));
  // The outbox records a line after its write, so an empty list means the send was cut off, not
  // completed.
  EXPECT_TRUE(outbox_->lines.empty());
  EXPECT_TRUE(app.wait_until_closed(1, 1s));
}

// The server behind a real MCP connection: it answers initialize, and any tools/call with
// install_package under a short overall deadline.
class InstallingServer final : public mcp::ServerHandler {
 public:
  explicit InstallingServer(std::shared_ptr<const bridge::BridgeConfig> config)
      : config_(std::move(config)) {}

  // Whatever is not initialize is taken as the install: the method, the tool name and the
  // arguments of the request are not looked at, and the package is fixed below.
  asio::awaitable<mcp::RequestAnswer> answer_request(mcp::ClientRequest request,
                                                     mcp::RequestContext context) override {
    if (request.method == "initialize") {
      co_return mcp::InitializeResult{std::string("2025-11-25"), std::string(R"({"tools":{}})"),
                                      std::string("installing"), std::string("1.0"),
                                      std::string("")};
    }
    schema::PackageInstallArgs args{"composer", "2"};
    auto installing = install_package(config_, std::move(args), std::move(context), 300ms);
    const server::CallToolResult result = co_await std::move(installing);
    answered = true;  // on the loop's thread, like the sink's look at it
    co_return mcp::JsonText{result.to_wire_json()};
  }

  // Set before the answer is returned, so the sink can see that the install has ended while the
  // answer itself still has to be written.
  bool answered = false;

 private:
  std::shared_ptr<const bridge::BridgeConfig> config_;
};

TEST_F(InstallTest, OverallDeadlineFiresWhileTheClientIsNotReading) {
  // 5000 notifications are far more than the client takes while it is not reading. The successful
  // result behind them must not be what ends the install; the deadline has to.
  FakeKorvane app(fake({{FakeStep::authenticate(std::string(kToken)), FakeStep::read(kInstallLine),
                         FakeStep::send(test::notification_line("package.progress", "{}"), 5000),
                         FakeStep::send(test::result_line(2, "true"))}}));
  // The reply timeout stays at 10s, which leaves the handler's own 300ms as the limit that fires.
  // The handler is kept here because the sink's condition reads its flag.
  auto handler = std::make_shared<InstallingServer>(std::make_shared<const bridge::BridgeConfig>(
      bridge::BridgeConfig{endpoint_, 10s, token_file()}));
  // The client reads the initialize answer, then nothing until the install has its answer.
  bool opened_by_answer = false;
  auto make_sink = [&](asio::any_io_executor ex, std::shared_ptr<test::Transcript> transcript) {
    // The condition stores what it last saw, so opened_by_answer is still false at the end if
    // writing resumed without the handler having answered.
    return std::make_unique<test::GatedSink>(ex, std::move(transcript), 1, [&] {
      opened_by_answer = handler->answered;
      return opened_by_answer;
    });
  };
  test::LogCapture logs("korvane_mcp::server=warn");
  const std::string input = test::lines_of(
      {test::initialize_request,
       R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"install_package",)"
       R"("arguments":{"name":"composer","major_version":"2"},"_meta":{"progressToken":"p"}}})"});
  const auto out = test::serve_text(handler, input, {}, 4096, make_sink);
  ASSERT_TRUE(out.quit);
  EXPECT_TRUE(opened_by_answer) << "the install was only answered once the client read again";
  // The progress written before the deadline arrives whole and in order, then the answer.
  ASSERT_GE(out.lines.size(), 3u);
  EXPECT_TRUE(out.lines.front().starts_with(R"({"jsonrpc":"2.0","id":0,"result":)"));
  EXPECT_EQ(out.lines.back(), R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text",)"
                              R"("text":"Korvane did not respond in time."}],"isError":true}})");
  for (std::size_t i = 1; i + 1 < out.lines.size(); ++i) {
    EXPECT_EQ(out.lines[i] + "\n",
              progress_line(R"({"progress":)" + std::to_string(i) + R"(.0,"progressToken":"p"})"));
  }
  EXPECT_TRUE(app.wait_until_closed(1, 10s));
  EXPECT_EQ(
      logs.matching(" WARN korvane_mcp::server: package.install exceeded overall deadline").size(),
      1u);
}

TEST_F(InstallTest, FailuresBecomeTheirUserTextWithOneDebugLine) {
  struct Case {
    const char* name;
    FakeScript script;
    const char* text;
  };
  const std::string token(kToken);
  // The error code alone does not choose the text: -32000 in reply to the install is quoted with
  // its message, while -32001 in reply to authentication (id 1) becomes advice to restart. A pipe
  // closed before the reply reads the same as an application that is not running.
  const Case cases[] = {
      {"error reply",
       {FakeStep::authenticate(token), FakeStep::read_any(),
        FakeStep::send(test::notification_line("package.progress", R"({"percent":10})")),
        FakeStep::send(test::error_line(2, -32000, "disk full"))},
       "Korvane returned an error (code -32000): disk full"},
      {"refused token",
       {FakeStep::send(test::error_line(1, -32001, "invalid bridge token"))},
       "Authentication with Korvane failed (token rotated?). Please restart Korvane."},
      {"closed before the reply",
       {FakeStep::authenticate(token), FakeStep::read_any(), FakeStep::close()},
       "Korvane is not running. Please start Korvane first."},
      {"line that is no JSON",
       {FakeStep::authenticate(token), FakeStep::read_any(), FakeStep::send("progress?\n")},
       "Unexpected response from Korvane: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    // Made anew for each case and destroyed at the end of the round, so the endpoint is free
    // again, the case's script meets the first connection, and the log holds the lines of this
    // case only.
    FakeKorvane app(fake({c.script}));
    test::LogCapture logs("korvane_mcp::server=debug");
    EXPECT_EQ(install(context({})), (server::CallToolResult{c.text, true})) << c.name;
    const auto lines = logs.lines();
    // Stops the test on any other count, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("DEBUG korvane_mcp::server: package.install failed error="),
              std::string::npos)
        << lines[0];
  }
}

TEST_F(InstallTest, WithoutTheTokenFileNoPipeIsOpened) {
  FakeOptions options = fake({});
  // Only the fake loses the path; install() still looks for the file in the test's own folder,
  // where it is now absent.
  options.token_file.reset();
  FakeKorvane app(options);
  const auto result = install(context(json::Object{{"progressToken", 1}}));
  EXPECT_EQ(result,
            (server::CallToolResult{"Korvane is not running. Please start Korvane first.", true}));
  // The fake is listening, so an attempt to open the pipe would be counted. Zero proves that the
  // token file is read first; the message alone would not, being the same as for a closed pipe.
  EXPECT_EQ(app.connections(), 0u);
  EXPECT_TRUE(outbox_->lines.empty());
}

}  // namespace
}  // namespace korvane::tools
