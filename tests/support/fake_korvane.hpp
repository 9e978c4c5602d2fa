// A stand-in for the Korvane desktop application: it serves the bridge pipe where the client
// looks for it (named pipe instances on Windows; the Unix domain socket of
// bridge/unix_endpoint.hpp in the POSIX layer), answers each connection by a script, and
// records every line it received, byte for byte.
//
// In a test process, FakeKorvane serves on a thread of its own, so the client under test runs
// on an io_context in the test thread. The program fake_korvane_app (fake_korvane_app/main.cpp)
// serves the same scripts beside a real korvane_mcp; FakeKorvaneProcess starts and reads it.
//
// Instances: on Windows at most `instances` connections are served at once and a further open
// fails with ERROR_PIPE_BUSY. A socket cannot refuse that way (its backlog takes the connection
// before the fake sees it), so in the POSIX layer a connection beyond `instances` is read up to
// its first line and closed without an answer: the client sees the end of the stream. Such
// connections are neither counted nor recorded, on either platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace korvane::test {

// One step of a connection's script.
struct FakeStep {
  enum class Kind : unsigned char {
    Read,          // read one line; with `expected`, a different line is a problem
    Authenticate,  // read "bridge.auth": the right token gets {"ok":true}, any other line the
                   // error -32001 and the end of the connection
    Send,          // write `bytes`, `repeat` times over
    Delay,         // wait `delay`
    Close,         // close the connection now
  };
  Kind kind = Kind::Read;
  std::optional<std::string> expected;  // Read: the whole line, line feed included
  std::string bytes;                    // Send: raw bytes; Authenticate: the token
  std::size_t repeat = 1;
  std::chrono::milliseconds delay{0};

  [[nodiscard]] static FakeStep read_any() { return {}; }
  [[nodiscard]] static FakeStep read(std::string expected_line);
  [[nodiscard]] static FakeStep authenticate(std::string token);
  [[nodiscard]] static FakeStep send(std::string bytes, std::size_t repeat = 1);
  [[nodiscard]] static FakeStep wait(std::chrono::milliseconds delay);
  [[nodiscard]] static FakeStep close();

  friend bool operator==(const FakeStep&, const FakeStep&) = default;
};

// The steps of one connection. After the last step (unless it closed) the fake reads and
// records whatever else comes until the client closes its end.
using FakeScript = std::vector<FakeStep>;

// Reply lines as the application writes them, line feed included; `json` is JSON text.
[[nodiscard]] std::string result_line(int id, std::string_view json);
[[nodiscard]] std::string error_line(int id, long long code, std::string_view message);
[[nodiscard]] std::string notification_line(std::string_view method, std::string_view params);

// The usual application: checks the token of "bridge.auth" and answers
// {"jsonrpc":"2.0","id":1,"result":{"ok":true}}, then answers the next request with
// {"jsonrpc":"2.0","id":2,"result":RESULT}.
[[nodiscard]] FakeScript standard_script(std::string token, std::string_view result);

// Something the fake saw, as it happens (called on the fake's thread).
struct FakeEvent {
  enum class Kind : unsigned char { Opened, Line, Closed, Problem };
  Kind kind;
  std::optional<std::size_t> connection;  // 0 for the first; none for a failure to serve
  std::string text;                       // Line: the bytes received; Problem: what went wrong
};

struct FakeOptions {
  // `\\.\pipe\NAME`; unique_endpoint() gives one per test. In the POSIX layer the socket goes
  // into $XDG_RUNTIME_DIR as it is when the fake starts (see support/runtime_dir.hpp).
  std::string endpoint = {};
  unsigned instances = 4;
  std::string token = "test-token";  // checked by the standard script, written to token_file
  std::string result = "{}";         // JSON text the standard script answers the request with
  // The scripts of the first connections, in order of arrival.
  std::vector<FakeScript> scripts = {};
  std::optional<FakeScript> default_script = {};  // later connections; none: the standard script
  std::optional<std::filesystem::path> token_file = {};  // written with `token` before serving
  std::function<void(const FakeEvent&)> on_event = {};
};

// The report fake_korvane_app writes on its standard output for `event` (one JSON object,
// without a line feed), and the one it writes once it serves.
[[nodiscard]] std::string report_of(const FakeEvent& event);
inline constexpr std::string_view ready_report = R"({"event":"ready"})";

// The options as the JSON text fake_korvane_app reads (on_event left out), and back.
[[nodiscard]] std::string options_json(const FakeOptions& options);
[[nodiscard]] std::expected<FakeOptions, std::string> options_from_json(std::string_view text);

// A pipe name no other test uses at the same time (pipe names are global on Windows).
[[nodiscard]] std::string unique_endpoint();

// Writes `token` to `file` exactly as given, creating its folder; throws on failure.
void write_token_file(const std::filesystem::path& file, std::string_view token);

class FakeKorvane {
 public:
  // Writes the token file, then serves; the pipe takes connections when this returns. Throws
  // std::runtime_error when the pipe cannot be served.
  explicit FakeKorvane(FakeOptions options);
  // Stops serving and drops every connection.
  ~FakeKorvane();
  FakeKorvane(const FakeKorvane&) = delete;
  FakeKorvane& operator=(const FakeKorvane&) = delete;

  // The lines each connection received, in order of arrival, each with its line feed (a last
  // fragment without one as it came).
  [[nodiscard]] std::vector<std::vector<std::string>> received() const;
  [[nodiscard]] std::size_t connections() const;
  // What went against the scripts: an expected line that did not come, a failure to serve.
  [[nodiscard]] std::vector<std::string> problems() const;
  // Waits until at least `count` connections have come and all that came have ended.
  bool wait_until_closed(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// fake_korvane_app run as a child process: the options go into a script file in `folder`,
// and what the program reports on its standard output is read back.
class FakeKorvaneProcess {
 public:
  // Starts `program` and waits until it serves the pipe.
  static std::expected<FakeKorvaneProcess, std::string> start(const std::filesystem::path& program,
                                                              const FakeOptions& options,
                                                              const std::filesystem::path& folder,
                                                              const SpawnOptions& spawn = {});

  // Reads the program's reports until at least `count` connections have come and all that
  // came have ended, or the deadline passes; false then.
  bool wait_until_closed(std::size_t count, std::chrono::milliseconds timeout);
  // Reads the program's reports until a connection has received `line` (line feed included);
  // that connection's number, or nothing when the deadline passed first.
  std::optional<std::size_t> wait_for_line(std::string_view line,
                                           std::chrono::milliseconds timeout);
  // What has been read so far.
  [[nodiscard]] const std::vector<std::vector<std::string>>& received() const { return received_; }
  [[nodiscard]] const std::vector<std::string>& problems() const { return problems_; }
  // Closes the program's input, which ends it; its exit status.
  std::optional<std::uint32_t> stop(std::chrono::milliseconds timeout);

  Process& process() { return process_; }

 private:
  explicit FakeKorvaneProcess(Process process) : process_(std::move(process)) {}
  // Takes one report line; false when it is not one.
  bool take(std::string_view line);
  // Reads and takes the next report; false when none came within `timeout` or it was none.
  bool take_next(std::chrono::milliseconds timeout);
  // Reads reports until `done()` holds; false when the deadline passed first.
  template <class Done>
  bool read_until(Done done, std::chrono::milliseconds timeout);

  Process process_;
  std::vector<std::vector<std::string>> received_;
  std::vector<bool> closed_;
  std::vector<std::string> problems_;
};

}  // namespace korvane::test
