/*
 * Plays the other end of the bridge for tests: it follows scripts of steps for each connection and
 * keeps a record of the lines it received. The fake runs either on a thread of the test process
 * (FakeKorvane) or as a child process (FakeKorvaneProcess). For the child, the options travel as a
 * JSON file and the events come back as JSON lines on its output, so the writing and reading
 * functions here have to agree on keys. In the test process, fake::Record is shared between the
 * serving thread and the test and guards its state with a mutex.
 */
#include "support/fake_korvane.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include <asio/post.hpp>

#include "json/forms.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/unicode.hpp"
#include "support/fake_korvane_core.hpp"

namespace korvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- Lines and scripts -------------------------------------------------------------------

FakeStep FakeStep::read(std::string expected_line) {
  // The kind is not set here, so the default kind of a FakeStep has to be Read. A step from
  // read_any has no expected line and takes whatever arrives.
  FakeStep step;
  step.expected = std::move(expected_line);
  return step;
}

FakeStep FakeStep::authenticate(std::string token) {
  FakeStep step;
  step.kind = Kind::Authenticate;
  // The token shares the `bytes` field with the data of a Send step; the kind tells which of the
  // two it is.
  step.bytes = std::move(token);
  return step;
}

FakeStep FakeStep::send(std::string bytes, std::size_t repeat) {
  FakeStep step;
  step.kind = Kind::Send;
  step.bytes = std::move(bytes);
  step.repeat = repeat;
  return step;
}

FakeStep FakeStep::wait(std::chrono::milliseconds delay) {
  FakeStep step;
  step.kind = Kind::Delay;
  step.delay = delay;
  return step;
}

FakeStep FakeStep::close() {
  FakeStep step;
  step.kind = Kind::Close;
  return step;
}

// Inserts `json` as it stands, so it must already be valid JSON on a single line: the "\n" added
// here ends the message. For example, id 2 with {} gives {"jsonrpc":"2.0","id":2,"result":{}}.
std::string result_line(int id, std::string_view json) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + std::string(json) +
         "}\n";
}

std::string error_line(int id, long long code, std::string_view message) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" +
                     std::to_string(code) + R"(,"message":)";
  // Unlike a result, the message is plain text: write_string appends it to the line quoted and
  // escaped. The two braces that follow close the error object and then the whole message.
  json::write_string(message, line);
  return line + "}}\n";
}

// The method is escaped as text, while `params` is inserted unchanged and has to be JSON already.
std::string notification_line(std::string_view method, std::string_view params) {
  std::string line = R"({"jsonrpc":"2.0","method":)";
  json::write_string(method, line);
  return line + R"(,"params":)" + std::string(params) + "}\n";
}

// Accepts the token, reads one line of any content and answers it. The answer always carries id 2
// whatever the line said, so it suits a client that numbers its first request after the handshake
// 2.
FakeScript standard_script(std::string token, std::string_view result) {
  return {FakeStep::authenticate(std::move(token)), FakeStep::read_any(),
          FakeStep::send(result_line(2, result))};
}

// The counter keeps names apart within one process; the random number and the clock keep apart
// test programs that run at the same time.
std::string unique_endpoint() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return R"(\\.\pipe\korvane-test-)" + std::to_string(random()) + "-" + std::to_string(counter++) +
         "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
}

void write_token_file(const fs::path& file, std::string_view token) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(token.data(), static_cast<std::streamsize>(token.size()));
  // Closing flushes the buffer, so a write that fails only then, on a full disk for instance, is
  // still caught by the check below.
  out.close();
  if (!out)
    throw std::runtime_error("cannot write the token file " + file.string());
}

// --- Options as JSON ---------------------------------------------------------------------

namespace {

// Goes through UTF-8 explicitly, because on Windows a narrow string from a path would use the
// system code page and could lose characters. path_of is the inverse.
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

fs::path path_of(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

constexpr std::string_view hex_digits = "0123456789abcdef";

std::string to_hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // char may be signed, so without the cast a byte such as 0xE9 would give a negative index.
    // With it, 0xE9 splits into 14 and 9 and is written as "e9".
    out += hex_digits[static_cast<unsigned char>(c) >> 4];
    out += hex_digits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// Undoes to_hex and accepts only what that writes: an odd length, an upper-case digit or any other
// character gives nullopt. "e9" becomes 14 * 16 + 9 = 233.
std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0)
    return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = hex_digits.find(text[i]);
    const auto low = hex_digits.find(text[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos)
      return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// Writes a step as an object whose key names its kind; step_from reads the same keys back, so a
// new kind needs a branch in both.
json::Value step_json(const FakeStep& step) {
  json::Object out;
  switch (step.kind) {
    case FakeStep::Kind::Read:
      // A string asks for exactly that line, while true stands for any line.
      out.insert_or_assign("read", step.expected ? json::Value(*step.expected) : json::Value(true));
      break;
    case FakeStep::Kind::Authenticate:
      out.insert_or_assign("authenticate", step.bytes);
      break;
    case FakeStep::Kind::Send:
      // JSON text has to be valid UTF-8, so bytes that are not, which a test may send on purpose,
      // go out as hexadecimal under a key of their own.
      if (platform::is_valid_utf8(step.bytes))
        out.insert_or_assign("send", step.bytes);
      else
        out.insert_or_assign("send_hex", to_hex(step.bytes));
      out.insert_or_assign("repeat", step.repeat);
      break;
    case FakeStep::Kind::Delay:
      out.insert_or_assign("delay_ms", step.delay.count());
      break;
    case FakeStep::Kind::Close:
      out.insert_or_assign("close", true);
      break;
  }
  return out;
}

json::Value script_json(const FakeScript& script) {
  json::Array steps;
  for (const FakeStep& step : script)
    steps.push_back(step_json(step));
  return steps;
}

// Null means either that the key is absent or that its value is no string. The pointer leads into
// `object`, so it is valid only as long as that lives.
const std::string* string_at(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr ? value->if_string() : nullptr;
}

// A value that is not held as an unsigned number is treated like an absent key, so callers fall
// back to their default.
std::optional<std::uint64_t> count_at(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr || value->if_unsigned() == nullptr)
    return std::nullopt;
  return value->as_unsigned();
}

// The keys are tried in a fixed order and the first one found decides: an object with both "read"
// and "send" becomes a read step.
std::expected<FakeStep, std::string> step_from(const json::Value& value) {
  if (!value.is_object() || value.as_object().empty())
    return std::unexpected("a step is an object");
  // Read up front because both send forms use it; the other kinds ignore it. Without the key the
  // bytes are sent once.
  const std::size_t repeat = count_at(value, "repeat").value_or(1);
  if (const json::Value* read = value.find("read")) {
    if (read->is_string())
      return FakeStep::read(read->as_string());
    // Any value other than a string counts as "any line", not only the true that step_json writes.
    return FakeStep::read_any();
  }
  if (const std::string* token = string_at(value, "authenticate"))
    return FakeStep::authenticate(*token);
  if (const std::string* text = string_at(value, "send"))
    return FakeStep::send(*text, repeat);
  if (const std::string* hex = string_at(value, "send_hex")) {
    auto bytes = from_hex(*hex);
    if (!bytes)
      return std::unexpected("send_hex needs pairs of lower-case hexadecimal digits");
    return FakeStep::send(*std::move(bytes), repeat);
  }
  if (auto delay = count_at(value, "delay_ms"))
    return FakeStep::wait(std::chrono::milliseconds(*delay));
  if (value.find("close") != nullptr)
    return FakeStep::close();
  return std::unexpected("unknown step " + json::to_compact(value));
}

// The first step that cannot be read fails the whole script with its reason; no partial script is
// returned.
std::expected<FakeScript, std::string> script_from(const json::Value& value) {
  if (!value.is_array())
    return std::unexpected("a script is an array of steps");
  FakeScript script;
  for (const json::Value& item : value.as_array()) {
    auto step = step_from(item);
    if (!step)
      return std::unexpected(step.error());
    script.push_back(*std::move(step));
  }
  return script;
}

}  // namespace

// The counterpart of options_from_json. The on_event callback is not written, since a function
// cannot travel as JSON, and the two optional settings are written only when they are set.
std::string options_json(const FakeOptions& options) {
  json::Object out;
  out.insert_or_assign("endpoint", options.endpoint);
  out.insert_or_assign("instances", options.instances);
  out.insert_or_assign("token", options.token);
  out.insert_or_assign("result", options.result);
  json::Array scripts;
  for (const FakeScript& script : options.scripts)
    scripts.push_back(script_json(script));
  out.insert_or_assign("scripts", std::move(scripts));
  if (options.default_script)
    out.insert_or_assign("default", script_json(*options.default_script));
  if (options.token_file)
    out.insert_or_assign("token_file", utf8_of(*options.token_file));
  return json::to_compact(out);
}

// Only the endpoint is required; the other settings keep the defaults of FakeOptions when their
// keys are absent. Keys not looked up here are ignored.
std::expected<FakeOptions, std::string> options_from_json(std::string_view text) {
  auto value = json::read_value(text);
  if (!value)
    return std::unexpected(value.error().describe());
  if (!value->is_object())
    return std::unexpected("the options are an object");
  FakeOptions options;
  const std::string* endpoint = string_at(*value, "endpoint");
  if (endpoint == nullptr)
    return std::unexpected("the options need an endpoint");
  options.endpoint = *endpoint;
  if (auto instances = count_at(*value, "instances"))
    options.instances = static_cast<unsigned>(*instances);
  if (const std::string* token = string_at(*value, "token"))
    options.token = *token;
  if (const std::string* result = string_at(*value, "result"))
    options.result = *result;
  if (const json::Value* scripts = value->find("scripts")) {
    if (!scripts->is_array())
      return std::unexpected("scripts is an array of scripts");
    for (const json::Value& item : scripts->as_array()) {
      auto script = script_from(item);
      if (!script)
        return std::unexpected(script.error());
      options.scripts.push_back(*std::move(script));
    }
  }
  if (const json::Value* script = value->find("default")) {
    auto parsed = script_from(*script);
    if (!parsed)
      return std::unexpected(parsed.error());
    options.default_script = *std::move(parsed);
  }
  if (const std::string* file = string_at(*value, "token_file"))
    options.token_file = path_of(*file);
  return options;
}

// Turns an event into the line that FakeKorvaneProcess::take reads at the other end. A problem may
// have no connection, and then the key is left out.
std::string report_of(const FakeEvent& event) {
  json::Object report;
  if (event.connection)
    report.insert_or_assign("connection", *event.connection);
  switch (event.kind) {
    case FakeEvent::Kind::Opened:
      report.insert_or_assign("event", "opened");
      break;
    case FakeEvent::Kind::Closed:
      report.insert_or_assign("event", "closed");
      break;
    case FakeEvent::Kind::Line:
      // The same split as in step_json: what a client sent may be no valid UTF-8, and it still has
      // to reach the test byte for byte.
      if (platform::is_valid_utf8(event.text))
        report.insert_or_assign("line", event.text);
      else
        report.insert_or_assign("line_hex", to_hex(event.text));
      break;
    case FakeEvent::Kind::Problem:
      report.insert_or_assign("problem", event.text);
      break;
  }
  return json::to_compact(report);
}

// --- The record ----------------------------------------------------------------------------

namespace fake {

// Invalid JSON, another method and a token that is absent or no string all give false, with no
// exception. The id is not looked at.
bool token_accepted(std::string_view line, std::string_view token) {
  const auto request = json::read_value(line);
  if (!request)
    return false;
  const json::Value* method = request->find("method");
  const json::Value* params = request->find("params");
  const json::Value* given = params != nullptr ? params->find("token") : nullptr;
  return method != nullptr && method->is_string() && method->as_string() == "bridge.auth" &&
         given != nullptr && given->is_string() && given->as_string() == token;
}

std::string mismatch(std::string_view expected, std::string_view received) {
  return "expected " + json::debug_string(expected) + ", received " + json::debug_string(received);
}

Record::Record(FakeOptions options) : options_(std::move(options)) {
  // After this a default script exists, which script_for relies on when it dereferences it.
  if (!options_.default_script)
    options_.default_script = standard_script(options_.token, options_.result);
}

const FakeScript& Record::script_for(std::size_t connection) const {
  // Connections are numbered from 0 in the order they open. With two scripts, connections 0 and 1
  // get their own and connection 2 onwards gets the default.
  return connection < options_.scripts.size() ? options_.scripts[connection]
                                              : *options_.default_script;
}

// The other methods call this after releasing the mutex, so a callback may use received() or
// problems() without locking up.
void Record::report(FakeEvent event) const {
  if (options_.on_event)
    options_.on_event(event);
}

// Admits a connection and returns its number, or nullopt while as many as `instances` are open.
// With one instance, a second client is refused until closed() has been called; then it becomes
// number 1.
std::optional<std::size_t> Record::open() {
  std::size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    if (active_ >= options_.instances)
      return std::nullopt;
    ++active_;
    // The number is the index of the slot added next. Slots stay after a connection has ended, so
    // numbers are not reused.
    n = received_.size();
    received_.emplace_back();
  }
  changed_.notify_all();
  report({FakeEvent::Kind::Opened, n, {}});
  return n;
}

void Record::line(std::size_t connection, std::string line) {
  {
    std::lock_guard lock(mutex_);
    // Copied, because the event below takes the original. Nobody is notified, since
    // wait_until_closed depends on the numbers of connections and not on their lines.
    received_[connection].push_back(line);
  }
  report({FakeEvent::Kind::Line, connection, std::move(line)});
}

// The stored text names the connection, whereas the event carries number and text separately.
void Record::problem(std::optional<std::size_t> connection, std::string text) {
  {
    std::lock_guard lock(mutex_);
    problems_.push_back(connection ? "connection " + std::to_string(*connection) + ": " + text
                                   : text);
  }
  report({FakeEvent::Kind::Problem, connection, std::move(text)});
}

// To be called once for each successful open(): it frees the instance for the next client and
// counts towards wait_until_closed.
void Record::closed(std::size_t connection) {
  {
    std::lock_guard lock(mutex_);
    --active_;
    ++ended_;
  }
  changed_.notify_all();
  report({FakeEvent::Kind::Closed, connection, {}});
}

// Returns a copy made under the lock, so the caller can look through it while the fake goes on
// receiving.
std::vector<std::vector<std::string>> Record::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t Record::connections() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

std::vector<std::string> Record::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

// True once at least `count` connections have been opened and every one opened so far has ended.
// With a count of 1, two opened and one ended, it goes on waiting. On a timeout the result is the
// state at that moment.
bool Record::wait_until_closed(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return received_.size() >= count && ended_ == received_.size(); });
}

}  // namespace fake

// --- The fake in a test process ------------------------------------------------------------

struct FakeKorvane::Impl {
  explicit Impl(FakeOptions options) : record(std::move(options)) {}

  // Members are destroyed in reverse order, so the record and `io` outlive the serving object,
  // which was given references to both.
  fake::Record record;
  asio::io_context io{1};
  std::shared_ptr<void> serving;  // bound to `io`: dropped before it
  std::thread thread;
};

FakeKorvane::FakeKorvane(FakeOptions options) {
  // Has to come before the next statement, which moves the options away. It also means the file is
  // there before any client can connect.
  if (options.token_file)
    write_token_file(*options.token_file, options.token);
  impl_ = std::make_unique<Impl>(std::move(options));
  impl_->serving = fake::start_serving(impl_->io, impl_->record);
  // Captures the address of the io_context, which stays the same because Impl lives on the heap.
  impl_->thread = std::thread([io = &impl_->io] {
    // Keeps run() from returning whenever nothing is pending; only stop() in the destructor ends
    // it.
    const auto work = asio::make_work_guard(*io);
    io->run();
  });
  // The serving coroutines have started (on Windows every instance waits in ConnectNamedPipe)
  // once a handler posted after them has run.
  std::promise<void> listening;
  asio::post(impl_->io, [&listening] { listening.set_value(); });
  // The constructor waits here, so a client may connect as soon as it returns, and the handler's
  // reference to `listening` stays valid until it is used.
  listening.get_future().wait();
}

FakeKorvane::~FakeKorvane() {
  // The order matters: stop() makes run() return in spite of the work guard, join() then ensures
  // that no handler is running, and only after that may the serving object go.
  impl_->io.stop();
  impl_->thread.join();
  impl_->serving.reset();
}

std::vector<std::vector<std::string>> FakeKorvane::received() const {
  return impl_->record.received();
}

std::size_t FakeKorvane::connections() const {
  return impl_->record.connections();
}

std::vector<std::string> FakeKorvane::problems() const {
  return impl_->record.problems();
}

bool FakeKorvane::wait_until_closed(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->record.wait_until_closed(count, timeout);
}

// --- The fake as a child process -----------------------------------------------------------

std::expected<FakeKorvaneProcess, std::string> FakeKorvaneProcess::start(
    const fs::path& program, const FakeOptions& options, const fs::path& folder,
    const SpawnOptions& spawn) {
  // Gives each child started by this test program its own options file, even when several share a
  // folder.
  static std::atomic<unsigned> counter{0};
  const fs::path script = folder / ("fake-korvane-" + std::to_string(counter++) + ".json");
  {
    // The enclosing block closes the file before the child is started, so the child finds it
    // complete.
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << options_json(options);
    if (!out)
      return std::unexpected("cannot write " + script.string());
  }
  auto process = Process::spawn(program, {script.string()}, spawn);
  if (!process)
    return std::unexpected(process.error());
  FakeKorvaneProcess fake(*std::move(process));
  for (;;) {
    // The 30 seconds apply to each line, not to the start as a whole. If no line comes, the
    // child's error output explains why.
    auto line = fake.process_.read_line(30s);
    if (!line)
      return std::unexpected("fake_korvane_app did not start: " + fake.process_.read_all_error(5s));
    if (line->ends_with('\r'))  // written in text mode on Windows
      line->pop_back();
    if (*line == ready_report)
      return fake;
    // Reports written before the ready line are kept like later ones. A line that is no report
    // ends the start with an error that quotes it.
    if (!fake.take(*line))
      return std::unexpected("fake_korvane_app wrote " + *line);
  }
}

// Applies one line written by report_of to the lists held here. False means that the line was not
// understood as a report.
bool FakeKorvaneProcess::take(std::string_view line) {
  const auto report = json::read_value(line);
  if (!report)
    return false;
  // Checked before the connection, because a problem may come without one. The text is stored as
  // reported, without a connection number in front.
  if (const std::string* problem = string_at(*report, "problem")) {
    problems_.push_back(*problem);
    return true;
  }
  const auto connection = count_at(*report, "connection");
  if (!connection)
    return false;
  const std::size_t n = *connection;
  // Both lists grow together and are indexed by connection number. If number 2 is the first one
  // seen, they get three entries, all without lines and not yet closed.
  if (received_.size() <= n) {
    received_.resize(n + 1);
    closed_.resize(n + 1, false);
  }
  if (const std::string* text = string_at(*report, "line")) {
    received_[n].push_back(*text);
  } else if (const std::string* hex = string_at(*report, "line_hex")) {
    received_[n].push_back(from_hex(*hex).value_or("<bad hex>"));
  } else if (const std::string* event = string_at(*report, "event")) {
    // An "opened" event needs nothing more: the resize above has already made its entry.
    if (*event == "closed")
      closed_[n] = true;
  } else {
    return false;
  }
  return true;
}

// False covers a timeout, the end of the output and a line that take() refuses; read_until gives
// up on each of them.
bool FakeKorvaneProcess::take_next(std::chrono::milliseconds timeout) {
  auto line = process_.read_line(timeout);
  if (!line)
    return false;
  if (line->ends_with('\r'))  // written in text mode on Windows
    line->pop_back();
  return take(*line);
}

template <class Done>
bool FakeKorvaneProcess::read_until(Done done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before reading, so reports taken in earlier calls count and a condition already met
    // needs no further output.
    if (done())
      return true;
    // Worked out anew each round, so all the reads together keep to one deadline. Less than a
    // whole millisecond is cut to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !take_next(left))
      return false;
  }
}

// The lists change only while a method here reads the child's output, so this call has to read
// until the closed reports have arrived. As in Record, connections beyond `count` must have ended
// too.
bool FakeKorvaneProcess::wait_until_closed(std::size_t count, std::chrono::milliseconds timeout) {
  return read_until(
      [&] {
        return received_.size() >= count && std::ranges::all_of(closed_, [](bool c) { return c; });
      },
      timeout);
}

std::optional<std::size_t> FakeKorvaneProcess::wait_for_line(std::string_view line,
                                                             std::chrono::milliseconds timeout) {
  std::optional<std::size_t> found;
  const auto received_line = [&] {
    // Searches from connection 0 and stops at the first hit, so the lowest number wins when
    // several received the same line.
    for (std::size_t n = 0; n < received_.size() && !found; ++n) {
      if (std::ranges::find(received_[n], line) != received_[n].end())
        found = n;
    }
    return found.has_value();
  };
  if (!read_until(received_line, timeout))
    return std::nullopt;
  return found;
}

std::optional<std::uint32_t> FakeKorvaneProcess::stop(std::chrono::milliseconds timeout) {
  // The end of its input is the only sign to finish that the child is given here.
  process_.close_input();
  // Reads the remaining output before waiting: a child blocked on a full pipe would never exit,
  // and its last reports would be lost. The timeout applies to each read and again to the wait, so
  // the whole call can take longer than that.
  for (;;) {
    auto line = process_.read_line(timeout);
    if (!line)
      break;
    take(*line);
  }
  return process_.wait(timeout);
}

}  // namespace korvane::test
