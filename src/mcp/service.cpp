#include "mcp/service.hpp"

#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/line_splitter.hpp"
#include "mcp/log_forms.hpp"
#include "mcp/outgoing.hpp"

namespace korvane::mcp {

namespace {

using log::Level;
// Makes an awaited operation hand back its error code as a value instead of throwing, because the
// waits below are routinely ended by a cancel.
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Everything below runs on the one event loop thread, so the queues are plain channels.
using Doorbell = asio::experimental::channel<void(asio::error_code, bool)>;

// Rung whenever one of the serving loop's sources may have something; holds at most one ring.
// A ring resumes the waiting loop at once, on the ringer's own stack, rather than through the
// event loop's queue: waking it costs no extra turn of the event loop (nor a look at the
// reactor in between). One waiter at a time.
class Bell {
 public:
  void ring() {
    rung_ = true;
    if (waiter_)
      std::exchange(waiter_, Waiter())();
  }
  // Drops a ring made while the waiter was running.
  void clear() { rung_ = false; }
  asio::awaitable<void> wait() {
    if (!rung_) {
      // Named locals: g++ 12 destroys temporaries of a co_await expression twice.
      auto suspend = [this](auto handler) { waiter_ = Waiter(std::move(handler)); };
      asio::awaitable<void> rung =
          asio::async_initiate<const asio::use_awaitable_t<>, void()>(suspend, asio::use_awaitable);
      co_await std::move(rung);
    }
    rung_ = false;
  }

 private:
  // The suspended waiter's completion handler (move-only), resumed by calling it.
  class Waiter {
   public:
    Waiter() = default;
    template <class Handler>
    explicit Waiter(Handler handler) : held_(std::make_unique<Held<Handler>>(std::move(handler))) {}
    explicit operator bool() const { return held_ != nullptr; }
    void operator()() { held_->resume(); }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void resume() = 0;
    };
    template <class Handler>
    struct Held final : Base {
      explicit Held(Handler h) : handler(std::move(h)) {}
      void resume() override { std::move(handler)(); }
      Handler handler;
    };
    std::unique_ptr<Base> held_;
  };

  bool rung_ = false;
  Waiter waiter_;
};
// The outcome of writing one notification: empty on success, else the error's text.
using WriteReply = asio::experimental::channel<void(asio::error_code, std::string)>;

constexpr std::size_t read_size = 8 * 1024;
// Queued answers are written once they reach this size, or when the loop goes idle. While a
// write is still under way, answers and notifications wait in their queues once the next batch
// is this full, and input waits once parse-error replies have filled it four times over.
constexpr std::size_t batch_limit = 16 * 1024;
constexpr std::size_t batch_limit_for_input = 4 * batch_limit;
// An output buffer larger than this is given back once written.
constexpr std::size_t large_buffer = 1024 * 1024;
// Lines read ahead of the serving loop; input is read again once it has taken them.
constexpr std::size_t input_capacity = 16;

// The end of input: cleanly (no error) or because reading failed.
struct EndOfInput {
  // Empty when the stream ended cleanly.
  std::optional<std::string> error;
};

using InputItem = std::variant<std::string, EndOfInput>;

// A finished request on its way to the serving loop. The key is the id_text of the request's id,
// the same text that indexes running_.
struct Answer {
  std::string id_key;
  std::string line;
  std::string logged_line;  // the line as log lines show it, when it differs
};

// A notification waiting to be written. Sender and serving loop share the reply channel, so it
// outlives whichever side finishes first.
struct PendingNotification {
  std::string line;
  std::shared_ptr<WriteReply> reply;
};

// One line of a write, for reporting its outcome: which error a failure logs, and the sender of
// a notification, who is told the outcome.
struct WrittenLine {
  bool draining_answer = false;  // an answer queued after the end of input
  std::shared_ptr<WriteReply> reply;
};

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The answer to a request whose task failed: the client still gets one for its id.
constexpr std::int32_t internal_error_code = -32603;

std::string transport_failure(std::string_view error, std::string_view step) {
  return "Send message error " + std::string(error) + ", when " + std::string(step);
}

class Connection final : public Outbox, public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::any_io_executor ex, std::shared_ptr<ServerHandler> handler,
             std::unique_ptr<OutputSink> output, ServiceOptions options)
      : ex_(ex),
        handler_(std::move(handler)),
        output_(std::move(output)),
        options_(options),
        space_(ex, 1),
        room_(ex, asio::steady_timer::time_point::max()),
        notifications_(ex, notification_queue_capacity) {}

  void start_reading(std::unique_ptr<InputStream> input) {
    input_ = std::move(input);
    asio::co_spawn(ex_, pump_input(), [self = shared_from_this()](std::exception_ptr e) {
      if (e)
        self->end_input(describe(e));
    });
  }
  // Stops reading input: nothing more is taken from it.
  void stop_reading();

  // Cannot be done in the constructor: weak_from_this gives an empty pointer until a shared_ptr
  // owns the object. The weak link also avoids a cycle, since the connection owns the peer.
  void make_peer() { peer_ = std::make_shared<Peer>(weak_from_this()); }
  const std::shared_ptr<Peer>& peer() const { return peer_; }

  asio::awaitable<std::expected<void, HandshakeError>> handshake();
  // After a failed handshake, which ends the process: writes what is still queued or under way
  // (a parse-error reply), for at most the drain's time.
  asio::awaitable<void> finish_output();
  asio::awaitable<QuitReason> serve();

  asio::awaitable<std::expected<void, std::string>> send(std::string line) override;

 private:
  void ring() { doorbell_.ring(); }
  asio::awaitable<void> wait_for_ring() { return doorbell_.wait(); }
  // Drops a ring made while the serving loop was running: it has since looked at every source.
  void clear_ring() { doorbell_.clear(); }

  // Reads input and queues its lines for the serving loop; any failure of reading (memory
  // running out for a huge line among them) ends the input with that error.
  asio::awaitable<void> pump_input();
  asio::awaitable<void> read_lines();
  void end_input(std::optional<std::string> error);
  // The next queued line or the end of input, or nothing when none has arrived yet.
  std::optional<InputItem> next_input();

  // Writes one line as soon as it can, after the answers queued before it.
  void write_line(std::string_view line, WrittenLine what = {}) {
    batch_ += line;
    batch_lines_.push_back(std::move(what));
    flush_output();
  }
  // Answers written in one piece while the loop is busy: a burst of requests costs one write
  // per batch, not one per answer, and no answer waits while the loop sleeps.
  void queue_answer(std::string& line, bool draining) {
    // A large answer goes out from its own buffer when it can, not through a copy.
    if (line.size() >= batch_limit && !batch_.empty())
      flush_output();
    if (batch_.empty())
      batch_.swap(line);
    else
      batch_ += line;
    batch_lines_.push_back(WrittenLine{draining, nullptr});
    if (batch_.size() >= batch_limit)
      flush_output();
  }
  // Starts writing the batch unless a write is under way; a write the client does not take at
  // once goes on in the background and rings when it is over.
  void flush_output();
  asio::awaitable<void> complete_write();
  void finish_write(const OutputSink::Outcome& outcome);
  // Writes one line on its own and waits until it is written (the handshake's answers).
  asio::awaitable<OutputSink::Outcome> write_now(std::string line);

  // Decodes a line; a line that does not decode is skipped or answered here.
  std::optional<ClientMessage> decode(std::string_view line);
  RequestContext make_context(ClientRequest& request);

  void on_request(ClientRequest request);
  void on_notification(const ClientNotification& notification);
  void on_answer(Answer answer, bool draining);
  void on_notification_to_send(PendingNotification notification);
  void on_end_of_input(const EndOfInput& end);
  // Starts the drain's deadline, which sets deadline_passed_ and rings.
  void start_drain_timer();
  void collect_failed_tasks();
  void shut_down();

  asio::awaitable<void> run_request(ClientRequest request, RequestContext context);
  asio::awaitable<bool> send_answer(Answer answer);

  asio::any_io_executor ex_;
  std::shared_ptr<ServerHandler> handler_;
  std::unique_ptr<OutputSink> output_;
  ServiceOptions options_;
  Bell doorbell_;
  Doorbell space_;  // rung when the serving loop took a line
  // Finished answers, at most answer_queue_capacity; a request whose answer finds the queue
  // full waits on `room_` (which never expires: it is cancelled whenever room is made).
  std::deque<Answer> answers_;
  asio::steady_timer room_;
  bool answers_closed_ = false;
  asio::experimental::channel<void(asio::error_code, PendingNotification)> notifications_;
  std::string batch_;                     // whole lines not yet written
  std::vector<WrittenLine> batch_lines_;  // one per line of batch_
  std::string writing_;                   // the lines of the write under way
  std::vector<WrittenLine> writing_lines_;
  bool write_pending_ = false;             // a write is under way
  std::vector<std::string> failed_tasks_;  // ids of request tasks that ended abnormally
  bool deadline_passed_ = false;
  std::shared_ptr<Peer> peer_;

  std::unique_ptr<InputStream> input_;
  std::deque<std::string> input_lines_;
  std::optional<EndOfInput> end_of_input_;  // after the queued lines
  // Cleared once by stop_reading and never set again. The reader checks it after each wait.
  bool reading_ = true;

  // Touched only by the serving loop.
  std::unordered_map<std::string, CancellationSignal> running_;
  // Requests started whose answer or failure the loop has not yet handled. This can exceed the
  // size of running_: a cancelled request leaves the map at once but still counts, and two
  // requests with the same id share one entry but count as two.
  std::size_t in_flight_ = 0;
  std::optional<asio::steady_timer> drain_timer_;
};

asio::awaitable<void> Connection::pump_input() {
  auto self = shared_from_this();
  std::optional<std::string> failure;
  try {
    co_await read_lines();
  } catch (...) {
    // The lines and buffers of the read are gone by now, which gives their memory back.
    failure = describe(std::current_exception());
  }
  if (failure)
    end_input(std::move(failure));
}

asio::awaitable<void> Connection::read_lines() {
  LineSplitter splitter;
  std::vector<std::string> lines;
  std::string buffer(read_size, '\0');
  for (;;) {
    while (reading_ && input_lines_.size() >= input_capacity)
      (void)co_await space_.async_receive(as_tuple);
    if (!reading_)
      co_return;
    auto got = co_await input_->read_some(buffer);
    if (!reading_)
      co_return;
    if (!got || *got == 0) {
      splitter.finish(lines);
      for (auto& line : lines)
        input_lines_.push_back(std::move(line));
      end_input(got ? std::nullopt : std::optional<std::string>(std::move(got.error())));
      co_return;
    }
    splitter.feed(std::string_view(buffer.data(), *got), lines);
    if (!lines.empty()) {
      for (auto& line : lines)
        input_lines_.push_back(std::move(line));
      lines.clear();
      ring();
    }
  }
}

void Connection::end_input(std::optional<std::string> error) {
  if (!reading_ || end_of_input_)
    return;
  end_of_input_ = EndOfInput{std::move(error)};
  ring();
}

std::optional<InputItem> Connection::next_input() {
  if (input_lines_.empty()) {
    if (!end_of_input_)
      return std::nullopt;
    std::optional<InputItem> item(std::move(*end_of_input_));
    end_of_input_.reset();
    return item;
  }
  std::optional<InputItem> item(std::move(input_lines_.front()));
  input_lines_.pop_front();
  space_.try_send(asio::error_code{}, true);
  return item;
}

void Connection::stop_reading() {
  if (!reading_)
    return;
  reading_ = false;
  input_lines_.clear();
  end_of_input_.reset();
  input_->close();
  space_.try_send(asio::error_code{}, true);
}

std::optional<ClientMessage> Connection::decode(std::string_view line) {
  std::optional<std::expected<ClientMessage, DecodeFailure>> attempt;
  try {
    attempt.emplace(decode_line(line));
  } catch (const std::bad_alloc&) {
    // A line too large to decode in the memory there is: answered as one that does not
    // decode, and the connection goes on.
    KORVANE_LOG(Level::Debug, service_log_target, "Parse error on incoming message: out of memory");
    write_line(parse_error_line());
    return std::nullopt;
  }
  auto& decoded = *attempt;
  if (decoded)
    return std::move(*decoded);
  const DecodeFailure& failure = decoded.error();
  if (failure.outcome == DecodeFailure::Outcome::Skip) {
    if (!failure.has_id) {
      KORVANE_LOG(Level::Trace, transport_log_target,
                  "Ignoring non-MCP notification '" + failure.method + "' for compatibility");
    }
    return std::nullopt;
  }
  if (!failure.invalid_utf8) {
    KORVANE_LOG(
        Level::Debug, transport_log_target,
        "Failed to parse message receive: " + logged_line(line) + " | Error: " + failure.reason);
  }
  KORVANE_LOG(Level::Debug, service_log_target,
              "Parse error on incoming message: " + failure.reason);
  write_line(parse_error_line());
  return std::nullopt;
}

// Moves "_meta" out of the params into the context, so the handler sees params without it. A
// "_meta" that is not an object is erased as well. Call this before the request is moved away.
RequestContext Connection::make_context(ClientRequest& request) {
  RequestContext context;
  context.request_id = request.id;
  if (request.params) {
    if (json::Value* meta = request.params->find("_meta")) {
      if (json::Object* object = meta->if_object())
        context.meta = std::move(*object);
      request.params->erase("_meta");
    }
  }
  context.peer = peer_;
  return context;
}

asio::awaitable<std::expected<void, HandshakeError>> Connection::handshake() {
  for (;;) {
    std::optional<InputItem> item = next_input();
    if (!item) {
      co_await wait_for_ring();
      continue;
    }
    if (auto* end = std::get_if<EndOfInput>(&*item)) {
      if (end->error) {
        KORVANE_LOG(Level::Error, transport_log_target,
                    "Error reading from stream: " + *end->error);
      }
      co_return std::unexpected(HandshakeError{"connection closed: initialize request"});
    }
    std::optional<ClientMessage> message = decode(std::get<std::string>(*item));
    if (!message)
      continue;
    auto* request = std::get_if<ClientRequest>(&*message);
    if (request != nullptr && request->method == "ping") {
      std::string pong = response_line(request->id, "{}");
      if (auto written = co_await write_now(std::move(pong)); !written) {
        co_return std::unexpected(
            HandshakeError{transport_failure(written.error(), "sending pre-init ping response")});
      }
      continue;
    }
    if (request == nullptr || request->method != "initialize") {
      co_return std::unexpected(
          HandshakeError{"expected initialize request, but received: " + logged_form(*message)});
    }

    json::Object client_info = request->params.value_or(json::Object{});
    client_info.erase("_meta");
    const std::string requested = client_info.find("protocolVersion")->as_string();
    peer_->set_client_info(client_info);
    const RequestId id = request->id;
    RequestContext context = make_context(*request);
    RequestAnswer answer =
        co_await handler_->answer_request(std::move(*request), std::move(context));
    if (!answer) {
      std::string refusal = error_line(id, answer.error());
      if (auto written = co_await write_now(std::move(refusal)); !written) {
        co_return std::unexpected(
            HandshakeError{transport_failure(written.error(), "sending error response")});
      }
      co_return std::unexpected(HandshakeError{"initialize failed: " + answer.error().message});
    }
    auto* result = std::get_if<InitializeResult>(&*answer);
    if (result == nullptr) {
      co_return std::unexpected(
          HandshakeError{"unexpected initialize result: " + result_json(*answer)});
    }
    result->protocol_version = choose_protocol_version(requested, result->protocol_version);
    std::string welcome = response_line(id, result->to_json());
    if (auto written = co_await write_now(std::move(welcome)); !written) {
      co_return std::unexpected(
          HandshakeError{transport_failure(written.error(), "sending initialize response")});
    }
    KORVANE_LOG(Level::Info, service_log_target, "Service initialized as server",
                {log::debug("peer_info", json::to_compact(json::Value(client_info)))});
    co_return std::expected<void, HandshakeError>{};
  }
}

asio::awaitable<void> Connection::finish_output() {
  auto self = shared_from_this();
  flush_output();
  if (!write_pending_)
    co_return;
  start_drain_timer();
  while (write_pending_ && !deadline_passed_)
    co_await wait_for_ring();
  drain_timer_->cancel();
}

asio::awaitable<QuitReason> Connection::serve() {
  auto self = shared_from_this();
  log::Span span(Level::Info, "serve", service_log_target);
  bool input_open = true;
  for (;;) {
    bool progressed = false;
    // While the client does not take what was written, what is not written yet stays bounded:
    // answers and notifications wait in their queues, and input only waits once the replies
    // to lines that do not decode pile up.
    const bool batch_full = write_pending_ && batch_.size() >= batch_limit;
    if (input_open && !(write_pending_ && batch_.size() >= batch_limit_for_input)) {
      if (std::optional<InputItem> item = next_input()) {
        progressed = true;
        if (auto* line = std::get_if<std::string>(&*item)) {
          if (std::optional<ClientMessage> message = decode(*line)) {
            KORVANE_LOG(Level::Trace, service_log_target, "new event",
                        {log::debug("evt", "PeerMessage(" + logged_form(*message) + ")")});
            if (auto* request = std::get_if<ClientRequest>(&*message)) {
              on_request(std::move(*request));
            } else if (auto* notification = std::get_if<ClientNotification>(&*message)) {
              on_notification(*notification);
            } else if (auto* error = std::get_if<ClientError>(&*message); error && !error->id) {
              KORVANE_LOG(Level::Debug, service_log_target, "received id-less peer error",
                          {log::debug("error", json::to_compact(json::Value(error->error)))});
            }
          }
        } else {
          input_open = false;
          on_end_of_input(std::get<EndOfInput>(*item));
        }
      }
    }
    if (!batch_full && !answers_.empty()) {
      progressed = true;
      Answer answer = std::move(answers_.front());
      answers_.pop_front();
      if (answers_.size() + 1 == answer_queue_capacity)
        room_.cancel();
      on_answer(std::move(answer), !input_open);
    }
    if (!batch_full) {
      notifications_.try_receive([&](asio::error_code ec, PendingNotification notification) {
        if (ec)
          return;
        progressed = true;
        on_notification_to_send(std::move(notification));
      });
    }
    collect_failed_tasks();
    if (!input_open) {
      // Done once every answer is written; the drain's deadline bounds a client that does not
      // read them, too.
      if (in_flight_ == 0) {
        flush_output();
        if (!write_pending_)
          break;
      }
      if (deadline_passed_) {
        KORVANE_LOG(Level::Warn, service_log_target, "timed out draining in-flight responses");
        break;
      }
    }
    if (!progressed) {
      flush_output();
      clear_ring();
      co_await wait_for_ring();
    }
  }
  flush_output();
  KORVANE_LOG(Level::Info, service_log_target, "serve finished",
              {log::debug("quit_reason", std::string(quit_reason_text(QuitReason::Closed)))});
  shut_down();
  co_return QuitReason::Closed;
}

// Registers the request for cancellation, counts it and starts its task. The count goes down again
// exactly once, in on_answer or, if the task threw, in collect_failed_tasks.
void Connection::on_request(ClientRequest request) {
  const std::string key = id_text(request.id);
  KORVANE_LOG(Level::Debug, service_log_target, "received request",
              {log::display("id", key), log::debug("request", logged_form(request))});
  if (request.method == "initialize" && request.params) {
    json::Object info = *request.params;
    info.erase("_meta");
    peer_->set_client_info(std::move(info));
  }
  // Built before the request is moved into the task, as it takes "_meta" from the params.
  RequestContext context = make_context(request);
  running_.insert_or_assign(key, context.cancellation);
  ++in_flight_;
  // A task that returns normally has already delivered its answer, so the completion handler acts
  // only on an exception. It records the id and rings, leaving the bookkeeping to the loop.
  asio::co_spawn(ex_, run_request(std::move(request), std::move(context)),
                 [self = shared_from_this(), key](std::exception_ptr e) {
                   if (!e)
                     return;
                   KORVANE_LOG(Level::Error, service_log_target, "request task failed",
                               {log::display("id", key), log::display("error", describe(e))});
                   self->failed_tasks_.push_back(key);
                   self->ring();
                 });
}

asio::awaitable<void> Connection::run_request(ClientRequest request, RequestContext context) {
  auto self = shared_from_this();
  const RequestId id = request.id;
  std::string key = id_text(id);
  std::optional<Answer> message;
  std::exception_ptr failure;
  try {
    RequestAnswer answer =
        co_await handler_->answer_request(std::move(request), std::move(context));
    std::string line;
    std::string logged_line;
    if (answer) {
      std::string text = result_json(std::move(*answer));
      KORVANE_LOG(Level::Debug, service_log_target, "response message",
                  {log::display("id", key), log::debug("result", text)});
      line = response_line_from(id, std::move(text));
    } else {
      KORVANE_LOG(
          Level::Warn, service_log_target, "response error",
          {log::display("id", key), log::debug("error", logged_error_json(answer.error()))});
      line = error_line(id, answer.error());
      if (!answer.error().logged_message.empty())
        logged_line = error_line(id, {answer.error().code, answer.error().logged_message});
    }
    message.emplace(Answer{key, std::move(line), std::move(logged_line)});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Whatever the task held is released by now; the client still gets an answer for its id.
    KORVANE_LOG(Level::Error, service_log_target, "request task failed",
                {log::display("id", key), log::display("error", describe(failure))});
    const ErrorAnswer internal_error{internal_error_code, "Internal error"};
    KORVANE_LOG(Level::Warn, service_log_target, "response error",
                {log::display("id", key), log::debug("error", error_json(internal_error))});
    message.emplace(Answer{key, error_line(id, internal_error), {}});
  }
  if (co_await send_answer(std::move(*message)))
    ring();
}

// Holds the task back while the queue is full. The condition is tested again after each wake
// because a cancel wakes every waiter: if one slot came free, the first takes it and the rest go
// back to waiting.
asio::awaitable<bool> Connection::send_answer(Answer answer) {
  while (!answers_closed_ && answers_.size() >= answer_queue_capacity)
    (void)co_await room_.async_wait(as_tuple);
  if (answers_closed_)
    co_return false;  // the connection has ended
  answers_.push_back(std::move(answer));
  co_return true;
}

void Connection::on_notification(const ClientNotification& notification) {
  KORVANE_LOG(Level::Info, service_log_target, "received notification",
              {log::debug("notification", logged_form(ClientMessage(notification)))});
  const json::Value* request_id = nullptr;
  if (notification.method == "notifications/cancelled" && notification.params)
    request_id = notification.params->find("requestId");  // optional
  if (request_id != nullptr) {
    const std::string key = id_text(*request_id);
    if (auto found = running_.find(key); found != running_.end()) {
      CancellationSignal signal = found->second;
      running_.erase(found);
      std::string reason = "None";
      if (const json::Value* r = notification.params->find("reason"); r && r->is_string()) {
        reason = "Some(" + json::to_compact(*r) + ")";
      }
      KORVANE_LOG(Level::Info, service_log_target, "cancelled",
                  {log::display("id", key), log::debug("reason", reason)});
      signal.cancel();
    }
  }
  if (notification.method == "notifications/initialized") {
    KORVANE_LOG(Level::Info, handler_log_target, "client initialized");
  }
}

void Connection::on_answer(Answer answer, bool draining) {
  // Both forms end with a line feed, which the log entry cuts off.
  const std::string& logged = answer.logged_line.empty() ? answer.line : answer.logged_line;
  KORVANE_LOG(Level::Trace, service_log_target, "new event",
              {log::debug("evt", "ToSink(" + logged.substr(0, logged.size() - 1) + ")")});
  // The entry is already gone if the client cancelled the request. Otherwise the signal is
  // cancelled on normal completion too, and the id can no longer be cancelled by the client.
  if (auto found = running_.find(answer.id_key); found != running_.end()) {
    found->second.cancel();
    running_.erase(found);
  }
  // The counter is unsigned, so the guard keeps it from wrapping around at zero.
  if (in_flight_ > 0)
    --in_flight_;
  queue_answer(answer.line, draining);
}

void Connection::flush_output() {
  if (write_pending_ || batch_.empty())
    return;
  write_pending_ = true;
  writing_.swap(batch_);
  writing_lines_.swap(batch_lines_);
  if (std::optional<OutputSink::Outcome> outcome = output_->write(writing_)) {
    finish_write(*outcome);
    return;
  }
  asio::co_spawn(ex_, complete_write(), [self = shared_from_this()](std::exception_ptr e) {
    if (!e || !self->write_pending_)
      return;
    self->finish_write(std::unexpected(describe(e)));
    self->ring();
  });
}

asio::awaitable<void> Connection::complete_write() {
  auto self = shared_from_this();
  OutputSink::Outcome outcome = co_await output_->wait();
  finish_write(outcome);
  ring();
}

void Connection::finish_write(const OutputSink::Outcome& outcome) {
  // Each line of a failed write is lost, and each is reported as it would be on its own.
  for (const WrittenLine& line : writing_lines_) {
    if (!outcome) {
      KORVANE_LOG(Level::Error, service_log_target,
                  line.draining_answer ? "failed to send pending response during drain"
                                       : "fail to response message",
                  {log::display("error", outcome.error())});
    }
    if (line.reply)
      line.reply->try_send(asio::error_code{}, outcome ? std::string() : outcome.error());
  }
  // Keeps a buffer of the usual size for the next batch; a large one goes back at once.
  if (writing_.capacity() > large_buffer)
    std::string().swap(writing_);
  else
    writing_.clear();
  writing_lines_.clear();
  write_pending_ = false;
}

asio::awaitable<OutputSink::Outcome> Connection::write_now(std::string line) {
  auto self = shared_from_this();
  flush_output();
  while (write_pending_)
    co_await wait_for_ring();
  write_pending_ = true;
  std::optional<OutputSink::Outcome> outcome = output_->write(line);
  if (!outcome)
    outcome = co_await output_->wait();
  write_pending_ = false;
  co_return std::move(*outcome);
}

void Connection::on_notification_to_send(PendingNotification notification) {
  KORVANE_LOG(
      Level::Trace, service_log_target, "new event",
      {log::debug("evt", "ProxyMessage(" +
                             notification.line.substr(0, notification.line.size() - 1) + ")")});
  write_line(notification.line, WrittenLine{false, std::move(notification.reply)});
}

void Connection::on_end_of_input(const EndOfInput& end) {
  if (end.error) {
    KORVANE_LOG(Level::Error, transport_log_target, "Error reading from stream: " + *end.error);
  }
  KORVANE_LOG(Level::Info, service_log_target, "input stream terminated");
  stop_reading();
  start_drain_timer();
}

void Connection::start_drain_timer() {
  drain_timer_.emplace(ex_);
  drain_timer_->expires_after(options_.drain_timeout);
  drain_timer_->async_wait([weak = weak_from_this()](asio::error_code ec) {
    if (ec)
      return;
    if (auto self = weak.lock()) {
      self->deadline_passed_ = true;
      self->ring();
    }
  });
}

// Does for tasks that threw what on_answer does for answered ones: frees the id and lowers the
// count.
void Connection::collect_failed_tasks() {
  std::vector<std::string> failed;
  failed.swap(failed_tasks_);
  for (const std::string& key : failed) {
    running_.erase(key);
    if (in_flight_ > 0)
      --in_flight_;
  }
}

void Connection::shut_down() {
  stop_reading();
  if (drain_timer_)
    drain_timer_->cancel();
  answers_closed_ = true;
  answers_.clear();
  room_.cancel();
  while (notifications_.try_receive([](asio::error_code ec, PendingNotification n) {
    if (!ec)
      n.reply->try_send(asio::error_code{}, std::string("the connection has ended"));
  })) {
  }
  notifications_.cancel();
  notifications_.close();
  // Notifications not written by now never will be: their senders hear so at once.
  for (const WrittenLine& line : batch_lines_) {
    if (line.reply)
      line.reply->try_send(asio::error_code{}, std::string("the connection has ended"));
  }
  batch_.clear();
  batch_lines_.clear();
  running_.clear();
}

// Waits twice: for a place in the queue, then for the loop's report on the write. An empty report
// means success, any other text is the error.
asio::awaitable<std::expected<void, std::string>> Connection::send(std::string line) {
  auto self = shared_from_this();
  auto reply = std::make_shared<WriteReply>(ex_, 1);
  // The message is a named local: g++ 12 destroys temporaries of a co_await expression
  // twice when they are aggregates.
  PendingNotification pending{std::move(line), reply};
  bool queued = true;
  try {
    // This token throws when the channel is cancelled or closed, which is how a sender learns that
    // the connection shut down.
    co_await notifications_.async_send(asio::error_code{}, std::move(pending), asio::use_awaitable);
  } catch (const std::system_error&) {
    queued = false;
  }
  if (!queued)
    co_return std::unexpected(std::string("the connection has ended"));
  // Rung only once the notification is in the queue, so the woken loop finds it.
  ring();
  auto [received, error] = co_await reply->async_receive(as_tuple);
  if (received)
    co_return std::unexpected(std::string("the connection has ended"));
  if (!error.empty())
    co_return std::unexpected(std::move(error));
  co_return std::expected<void, std::string>{};
}

}  // namespace

// Carries the serving loop's outcome to whoever waits on the running service. The result is set
// before the bell rings.
struct RunningService::Completion {
  explicit Completion(asio::any_io_executor ex) : bell(ex, 1) {}
  std::optional<std::expected<QuitReason, std::string>> result;
  Doorbell bell;
};

std::string_view quit_reason_text(QuitReason reason) noexcept {
  return reason == QuitReason::Closed ? "Closed" : "Cancelled";
}

// Takes the smaller string. Versions written as year-month-day sort by age, so the older one wins:
// a client asking for a newer version than the server supports gets the server's, and one asking
// for an older version gets its own.
std::string choose_protocol_version(std::string_view requested, std::string_view supported) {
  return std::string(std::min(requested, supported));
}

// Looks at the result before waiting, so a call made after the loop has ended returns at once. The
// result is copied and stays for later calls.
asio::awaitable<std::expected<QuitReason, std::string>> RunningService::wait() {
  for (;;) {
    if (completion_->result)
      co_return *completion_->result;
    (void)co_await completion_->bell.async_receive(as_tuple);
  }
}

asio::awaitable<std::expected<RunningService, HandshakeError>> serve_server(
    std::shared_ptr<ServerHandler> handler, std::unique_ptr<InputStream> input,
    std::unique_ptr<OutputSink> output, ServiceOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto connection =
      std::make_shared<Connection>(ex, std::move(handler), std::move(output), options);
  connection->make_peer();
  connection->start_reading(std::move(input));
  auto handshake = co_await connection->handshake();
  if (!handshake) {
    connection->stop_reading();
    co_await connection->finish_output();
    co_return std::unexpected(std::move(handshake.error()));
  }

  auto completion = std::make_shared<RunningService::Completion>(ex);
  asio::co_spawn(ex, connection->serve(), [completion](std::exception_ptr e, QuitReason reason) {
    if (e) {
      completion->result = std::unexpected("the serving loop ended abnormally: " + describe(e));
    } else {
      completion->result = reason;
    }
    completion->bell.try_send(asio::error_code{}, true);
  });
  co_return RunningService(completion, connection->peer());
}

}  // namespace korvane::mcp
