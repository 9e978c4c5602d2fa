#include "server_fixture.hpp"

#include <algorithm>

namespace korvane::test {

// The id goes in as it stands, so a string id brings its own quotes. The method is put between
// quotes without escaping. For example, "1" and "ping" give
// {"jsonrpc":"2.0","id":1,"method":"ping"}.
std::string request(std::string_view id, std::string_view method, std::string_view params) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")";
  line.append(method);
  line += '"';
  // Empty text means no "params" member; pass "{}" to send an empty object.
  if (!params.empty())
    line.append(R"(,"params":)").append(params);
  return line + "}";
}

std::string notification(std::string_view method, std::string_view params) {
  std::string line = R"({"jsonrpc":"2.0","method":")" + std::string(method) + "\"";
  if (!params.empty())
    line.append(R"(,"params":)").append(params);
  return line + "}";
}

// The member order used here and in error() is also what answer_id() depends on to find the id.
std::string result(std::string_view id, std::string_view result) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":)" + std::string(result) +
         "}";
}

// An answer with a further member, such as "data", does not match this text.
std::string error(std::string_view id, int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":{"code":)" +
         std::to_string(code) + R"(,"message":")" + std::string(message) + "\"}}";
}

std::string initialize_request(std::string_view id, std::string_view protocol_version) {
  return request(id, "initialize",
                 R"({"protocolVersion":")" + std::string(protocol_version) +
                     R"(","capabilities":{},"clientInfo":{"name":"e2e-client","version":"0.1"}})");
}

// Everything but the id and the version is fixed, so a change to the server's name, version,
// capabilities or instructions has to be repeated here.
std::string initialize_result(std::string_view id, std::string_view protocol_version) {
  return result(id, R"({"protocolVersion":")" + std::string(protocol_version) +
                        R"(","capabilities":{"tools":{}},)"
                        R"("serverInfo":{"name":"korvane-mcp","version":"1.0.0"},)"
                        R"("instructions":"Korvane control plane. Use these tools to inspect and )"
                        R"(manage local Korvane services, websites, ports and environment. )"
                        R"(Destructive actions (e.g. stopping a database service) are noted in )"
                        R"(each tool's description."})");
}

// INFO follows two blanks: one separates it from the time, the other pads the level to five
// characters.
const std::regex kStartupLine(
    R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO korvane_mcp: starting korvane-mcp 1\.0\.0$)");
// An ordinary literal, not a raw one, so that \x1b becomes a real escape byte; this is why the
// backslashes meant for the regex are doubled.
const std::regex kColouredStartupLine(
    "^\x1b\\[2m\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z\x1b\\[0m "
    "\x1b\\[32m INFO\x1b\\[0m \x1b\\[2mkorvane_mcp\x1b\\[0m\x1b\\[2m:\x1b\\[0m "
    "starting korvane-mcp 1\\.0\\.0$");

bool any_contains(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != line.npos; });
}

// Takes the text between the fixed prefix and the next member, so
// {"jsonrpc":"2.0","id":7,"result":{}} gives 7, and a string id keeps its quotes. The parse error
// reply has no id and gives an empty string.
std::string answer_id(std::string_view line) {
  constexpr std::string_view prefix = R"({"jsonrpc":"2.0","id":)";
  if (!line.starts_with(prefix))
    return {};
  line.remove_prefix(prefix.size());
  for (const std::string_view end : {R"(,"result":)", R"(,"error":)"}) {
    if (const auto at = line.find(end); at != std::string_view::npos) {
      return std::string(line.substr(0, at));
    }
  }
  return {};
}

bool is_log_line(std::string_view line, std::string_view level) {
  // Static, so the pattern is compiled once and not for each log line.
  static const std::regex shape(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) \S.*$)");
  // std::smatch works on std::string iterators only, hence the spelled-out type for a string_view.
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(line.begin(), line.end(), match, shape))
    return false;
  if (level.empty())
    return true;
  std::string found = match[1].str();
  // Removes the padding, so " INFO" compares equal to "INFO".
  found.erase(0, found.find_first_not_of(' '));
  return found == level;
}

ServerTest::ServerTest() : tree_(built_file(KORVANE_MCP_EXE)) {}

void ServerTest::start(const StartOptions& options) {
  SpawnOptions spawn;
  spawn.set_env.push_back("XDG_RUNTIME_DIR=" + runtime_dir_.path().string());
  const auto set_or_unset = [&](const char* name, const std::optional<std::string>& value) {
    // A missing value removes the variable, so a setting in the environment of whoever runs the
    // tests cannot change the result. An empty string is different: it sets the variable to
    // nothing.
    if (value) {
      spawn.set_env.push_back(std::string(name) + "=" + *value);
    } else {
      spawn.unset_env.push_back(name);
    }
  };
  set_or_unset("KORVANE_MCP_LOG", options.log_filter);
  set_or_unset("NO_COLOR", options.no_color);
  spawn.stdin_file = options.stdin_file;
  spawn.stdio_socket = options.stdio_socket;
  auto process = Process::spawn(tree_.server(), options.args, spawn);
  ASSERT_TRUE(process.has_value()) << process.error();
  // emplace destroys the process of an earlier start(), which lets a test loop over cases.
  server_.emplace(std::move(*process));
}

void ServerTest::send(std::string_view line) {
  EXPECT_TRUE(server_->write_line(line)) << "standard input is closed";
}

// A caller that compares the empty optional with an expected line gets a plain mismatch, so no
// check is needed before the comparison.
std::optional<std::string> ServerTest::next_line() {
  auto line = server_->read_line(kLineTimeout);
  EXPECT_TRUE(line.has_value()) << "no line on standard output";
  return line;
}

// Uses the id 0. The answer is read before the notification is sent, as the protocol requires, and
// the notification leaves nothing to read.
void ServerTest::initialize() {
  send(initialize_request("0", "2025-06-18"));
  EXPECT_EQ(next_line(), initialize_result("0", "2025-06-18"));
  send(notification("notifications/initialized"));
}

std::map<std::string, std::string> ServerTest::answers(std::size_t count) {
  std::map<std::string, std::string> by_id;
  for (std::size_t i = 0; i < count; ++i) {
    const auto line = next_line();
    // Stops at the first missing line, since each further attempt could wait the full timeout:
    // twenty of them at 30 s would take ten minutes.
    if (!line)
      break;
    const std::string id = answer_id(*line);
    // A repeated id is reported and the later line then replaces the earlier one. Lines without an
    // id share the empty key, so a second such line is reported too.
    EXPECT_FALSE(by_id.contains(id)) << "two answers with id " << id << ": " << *line;
    by_id[id] = *line;
  }
  return by_id;
}

std::optional<std::uint32_t> ServerTest::finish() {
  // The input must be closed before the wait, because a server in normal operation runs until its
  // input ends.
  server_->close_input();
  return server_->wait(kExitTimeout);
}

std::string ServerTest::rest_of_output() {
  return server_->read_all_output(kLineTimeout);
}

std::vector<std::string> ServerTest::error_lines() {
  const std::string text = server_->read_all_error(kLineTimeout);
  std::vector<std::string> lines;
  std::size_t begin = 0;
  // Blank lines in the middle are kept, but a final line break adds no empty entry: "a\n\nb\n"
  // gives "a", "" and "b". back() is therefore the last line really written.
  while (begin < text.size()) {
    const auto end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos)
      break;
    begin = end + 1;
  }
  return lines;
}

void AppServerTest::start_app(FakeOptions options) {
  options.endpoint = R"(\\.\pipe\korvane.bridge)";
  if (options.token == FakeOptions{}.token)
    options.token = std::string(kAppToken);
  options.token_file = tree_.token_file();
  SpawnOptions spawn;
  spawn.set_env.push_back("XDG_RUNTIME_DIR=" + runtime_dir_.path().string());
  auto app = FakeKorvaneProcess::start(built_file(FAKE_KORVANE_APP), options, tree_.root(), spawn);
  ASSERT_TRUE(app) << app.error();
  app_.emplace(std::move(*app));
}

void AppServerTest::TearDown() {
  if (app_)
    app_->stop(kExitTimeout);
}

}  // namespace korvane::test
