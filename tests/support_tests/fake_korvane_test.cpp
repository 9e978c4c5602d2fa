// The fake Korvane application's own logic: its scripts as the program reads them, and how it
// judges what a connection sends.
#include <asio/this_coro.hpp>

#include "support/fake_korvane.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/transport.hpp"
#include "support/run_loop.hpp"
#include "support/runtime_dir.hpp"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

TEST(FakeKorvane, OptionsSurviveTheScriptFile) {
  FakeOptions options;
  options.endpoint = R"(\\.\pipe\korvane.x)";
  options.instances = 2;
  options.token = "tök";
  options.result = R"({"a":[1,2]})";
  // The values are chosen to be hard to carry: FF FE is not valid UTF-8, the count of 100000000
  // has to travel as a number, and the second script is empty yet must come back as a script of
  // its own.
  options.scripts = {{FakeStep::authenticate("t"), FakeStep::read_any(),
                      FakeStep::read("{\"id\":2}\n"), FakeStep::send("\xFF\xFE\n", 3),
                      FakeStep::wait(250ms), FakeStep::send("x", 100000000), FakeStep::close()},
                     {}};
  options.default_script = FakeScript{FakeStep::close()};
  options.token_file = std::filesystem::path("folder") / "korvane-bridge.token";
  const auto back = options_from_json(options_json(options));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->endpoint, options.endpoint);
  EXPECT_EQ(back->instances, options.instances);
  EXPECT_EQ(back->token, options.token);
  EXPECT_EQ(back->result, options.result);
  EXPECT_EQ(back->scripts, options.scripts);
  EXPECT_EQ(back->default_script, options.default_script);
  EXPECT_EQ(back->token_file, options.token_file);

  // Each text has one flaw: no JSON at all, not an object, no endpoint, a step that is not an
  // object, half a byte of hex, an unknown step.
  for (const char* bad : {"", "[]", R"({"instances":1})", R"({"endpoint":"e","scripts":[[1]]})",
                          R"({"endpoint":"e","scripts":[[{"send_hex":"F"}]]})",
                          R"({"endpoint":"e","default":[{"dance":true}]})"}) {
    EXPECT_FALSE(options_from_json(bad)) << bad;
  }
}

// Sends `lines` over one connection, reading one answer line after each; "<end>" when the
// fake closed instead.
std::vector<std::string> converse(const std::string& endpoint, std::vector<std::string> lines) {
  // The lambda can capture by reference because run_loop returns only once the coroutine is done;
  // the transport is a local of that coroutine, so the connection is dropped by then.
  return run_loop([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> answers;
    auto transport = bridge::PipeTransport::open(co_await asio::this_coro::executor, endpoint);
    if (!transport)
      co_return std::vector<std::string>{"<not opened>"};
    for (const std::string& line : lines) {
      co_await transport->send_line(line);
      auto answer = co_await transport->receive_line();
      // The outer test is for a failed read, the inner one for the end of the stream; both give
      // "<end>", and the loop still goes on to the next line.
      answers.push_back(answer && *answer ? **answer : "<end>");
    }
    co_return answers;
  });
}

TEST(FakeKorvane, JudgesWhatConnectionsSend) {
  const RuntimeDir runtime;
  FakeOptions options;
  options.endpoint = unique_endpoint();
  options.token = "right";
  options.result = "[7]";
  options.scripts = {{FakeStep::read("hello\n"), FakeStep::send("hi\n")}};
  FakeKorvane fake(options);
  const std::string wrong = R"({"id":1,"method":"bridge.auth","params":{"token":"wrong"}})"
                            "\n";
  const std::string right = R"({"id":1,"method":"bridge.auth","params":{"token":"right"}})"
                            "\n";
  // This first connection uses up the only script. Its read step wants hello, but a mismatch is
  // just recorded, so the send step still answers hi.
  EXPECT_EQ(converse(options.endpoint, {"bye\n"}), std::vector<std::string>{"hi\n"});
  // From here on the token decides: the wrong one gets the error and then the close, so "more" is
  // neither answered nor listed in received().
  EXPECT_EQ(
      converse(options.endpoint, {wrong, "more\n"}),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":"invalid bridge token"}})"
          "\n",
          "<end>"}));
  // The line "{}" carries no id, so the 2 in its answer is not copied from the request.
  EXPECT_EQ(converse(options.endpoint, {right, "{}\n"}),
            (std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})"
                                      "\n",
                                      R"({"jsonrpc":"2.0","id":2,"result":[7]})"
                                      "\n"}));
  // The records compared below are complete only once all three connections have ended.
  ASSERT_TRUE(fake.wait_until_closed(3, 10s));
  EXPECT_EQ(fake.received(),
            (std::vector<std::vector<std::string>>{{"bye\n"}, {wrong}, {right, "{}\n"}}));
  EXPECT_EQ(fake.problems(),
            std::vector<std::string>{R"(connection 0: expected "hello\n", received "bye\n")"});
}

}  // namespace
}  // namespace korvane::test
