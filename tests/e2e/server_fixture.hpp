// A korvane_mcp installed in a fresh temporary tree and driven over its standard streams, as an
// MCP client drives it. Each test gets its own tree and its own runtime folder, so tests can
// run in parallel.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_korvane.hpp"
#include "support/install_tree.hpp"
#include "support/process.hpp"

namespace korvane::test {

using namespace std::chrono_literals;

// Generous: the suite also runs under sanitizers and under Wine.
inline constexpr std::chrono::milliseconds kLineTimeout = 30s;
inline constexpr std::chrono::milliseconds kExitTimeout = 60s;

// JSON-RPC texts as the client writes them and as the server must answer, byte for byte.
// `id` and `params` are JSON texts.
std::string request(std::string_view id, std::string_view method, std::string_view params = {});
std::string notification(std::string_view method, std::string_view params = {});
std::string result(std::string_view id, std::string_view result);
std::string error(std::string_view id, int code, std::string_view message);
std::string initialize_request(std::string_view id, std::string_view protocol_version);
std::string initialize_result(std::string_view id, std::string_view protocol_version);
inline constexpr std::string_view kParseError =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})";

// The "id" of an answer line as JSON text; empty for a line without one.
std::string answer_id(std::string_view line);

// The start-up log line without and with colour escapes.
extern const std::regex kStartupLine;
extern const std::regex kColouredStartupLine;

bool any_contains(const std::vector<std::string>& lines, std::string_view text);

// True when `line` is a log line of the given level ("INFO", "DEBUG", ...) without colour.
bool is_log_line(std::string_view line, std::string_view level = {});

struct StartOptions {
  std::vector<std::string> args = {};
  std::optional<std::string> log_filter = {};  // KORVANE_MCP_LOG; nothing: unset
  std::optional<std::string> no_color = "1";   // NO_COLOR; nothing: unset
  std::filesystem::path stdin_file = {};       // standard input from this file, not a pipe
  bool stdio_socket = false;                   // standard input and output on a socket pair
};

class ServerTest : public ::testing::Test {
 protected:
  ServerTest();

  void start(const StartOptions& options = {});
  Process& server() { return *server_; }

  void send(std::string_view line);
  // The next line of standard output; an empty optional (and a test failure) when none came.
  std::optional<std::string> next_line();
  // Runs the handshake (asking for "2025-06-18") and checks its answer.
  void initialize();
  // Reads `count` answer lines, keyed by their id text ("" for lines without one).
  std::map<std::string, std::string> answers(std::size_t count);

  // Closes standard input and waits for the exit status; standard output and error are then
  // whole and can be read with rest_of_output / error_lines.
  std::optional<std::uint32_t> finish();
  std::string rest_of_output();
  std::vector<std::string> error_lines();

  InstallTree tree_;
  TempDir runtime_dir_;
  std::optional<Process> server_;
};

// The token the fake application checks unless a test names another.
inline constexpr std::string_view kAppToken = "e2e-token-4f9a";

// A ServerTest with the fake Korvane application beside the server.
class AppServerTest : public ServerTest {
 protected:
  // Starts the fake application on the server's pipe; it writes the token file itself.
  void start_app(FakeOptions options);
  void TearDown() override;

  std::optional<FakeKorvaneProcess> app_;
};

}  // namespace korvane::test
