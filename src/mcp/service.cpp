#include "mcp/service.hpp"

#include <deque>
#include <exception>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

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
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Everything below runs on the one event loop thread, so the queues are plain channels.
// Rung whenever one of the loop's sources may have something; holds at most one ring.
using Doorbell = asio::experimental::channel<void(asio::error_code, bool)>;
// The outcome of writing one notification: empty on success, else the error's text.
using WriteReply = asio::experimental::channel<void(asio::error_code, std::string)>;

constexpr std::size_t read_size = 8 * 1024;
// Queued answers are written once they reach this size, or when the loop goes idle.
constexpr std::size_t batch_limit = 16 * 1024;
// Lines read ahead of the serving loop; input is read again once it has taken them.
constexpr std::size_t input_capacity = 16;

// The end of input: cleanly (no error) or because reading failed.
struct EndOfInput {
  std::optional<std::string> error;
};

using InputItem = std::variant<std::string, EndOfInput>;

struct Answer {
  std::string id_key;
  std::string line;
  std::string logged_line;  // the line as log lines show it, when it differs
};

struct PendingNotification {
  std::string line;
  std::shared_ptr<WriteReply> reply;
};

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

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
        doorbell_(ex, 1),
        space_(ex, 1),
        room_(ex, asio::steady_timer::time_point::max()),
        notifications_(ex, notification_queue_capacity) {}

  void start_reading(std::unique_ptr<InputStream> input) {
    input_ = std::move(input);
    asio::co_spawn(ex_, pump_input(), asio::detached);
  }
  // Stops reading input: nothing more is taken from it.
  void stop_reading();

  void make_peer() { peer_ = std::make_shared<Peer>(weak_from_this()); }
  const std::shared_ptr<Peer>& peer() const { return peer_; }

  asio::awaitable<std::expected<void, HandshakeError>> handshake();
  asio::awaitable<QuitReason> serve();

  asio::awaitable<std::expected<void, std::string>> send(std::string line) override;

 private:
  void ring() { doorbell_.try_send(asio::error_code{}, true); }
  asio::awaitable<void> wait_for_ring() { (void)co_await doorbell_.async_receive(as_tuple); }
  // Drops a ring made while the serving loop was running: it has since looked at every source.
  void clear_ring() {
    (void)doorbell_.try_receive([](asio::error_code, bool) {});
  }

  // Reads input, splits it into lines and queues them for the serving loop.
  asio::awaitable<void> pump_input();
  // The next queued line or the end of input, or nothing when none has arrived yet.
  std::optional<InputItem> next_input();

  // Writes one line now, after the answers queued before it.
  std::expected<void, std::string> write_line(std::string_view line) {
    flush_answers();
    return output_->write(line);
  }
  // Answers written in one piece while the loop is busy: a burst of requests costs one write
  // per batch, not one per answer, and no answer waits while the loop sleeps.
  void queue_answer(std::string line, bool draining) {
    if (batch_.empty() && line.size() >= batch_limit) {
      // A large answer is written from its own string rather than copied into the batch, and
      // its buffer goes once it is written.
      batch_ = std::move(line);
      batch_draining_.push_back(draining);
      flush_answers();
      std::string().swap(batch_);
      return;
    }
    batch_ += line;
    batch_draining_.push_back(draining);
    if (batch_.size() >= batch_limit)
      flush_answers();
  }
  void flush_answers();

  // Decodes a line; a line that does not decode is skipped or answered here.
  std::optional<ClientMessage> decode(std::string_view line);
  RequestContext make_context(ClientRequest& request);

  void on_request(ClientRequest request);
  void on_notification(const ClientNotification& notification);
  void on_answer(Answer answer, bool draining);
  void on_notification_to_send(PendingNotification notification);
  void on_end_of_input(const EndOfInput& end);
  void collect_failed_tasks();
  void shut_down();

  asio::awaitable<void> run_request(ClientRequest request, RequestContext context);
  asio::awaitable<bool> send_answer(Answer answer);

  asio::any_io_executor ex_;
  std::shared_ptr<ServerHandler> handler_;
  std::unique_ptr<OutputSink> output_;
  ServiceOptions options_;
  Doorbell doorbell_;
  Doorbell space_;  // rung when the serving loop took a line
  // Finished answers, at most answer_queue_capacity; a request whose answer finds the queue
  // full waits on `room_` (which never expires: it is cancelled whenever room is made).
  std::deque<Answer> answers_;
  asio::steady_timer room_;
  bool answers_closed_ = false;
  asio::experimental::channel<void(asio::error_code, PendingNotification)> notifications_;
  std::string batch_;                      // whole answer lines not yet written
  std::vector<bool> batch_draining_;       // per queued answer: queued after the end of input
  std::vector<std::string> failed_tasks_;  // ids of request tasks that ended abnormally
  bool deadline_passed_ = false;
  std::shared_ptr<Peer> peer_;

  std::unique_ptr<InputStream> input_;
  std::deque<InputItem> input_lines_;
  bool reading_ = true;

  // Touched only by the serving loop.
  std::unordered_map<std::string, CancellationSignal> running_;
  std::size_t in_flight_ = 0;
  std::optional<asio::steady_timer> drain_timer_;
};

asio::awaitable<void> Connection::pump_input() {
  auto self = shared_from_this();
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
        input_lines_.emplace_back(std::move(line));
      input_lines_.emplace_back(
          EndOfInput{got ? std::nullopt : std::optional<std::string>(std::move(got.error()))});
      ring();
      co_return;
    }
    splitter.feed(std::string_view(buffer.data(), *got), lines);
    if (!lines.empty()) {
      for (auto& line : lines)
        input_lines_.emplace_back(std::move(line));
      lines.clear();
      ring();
    }
  }
}

std::optional<InputItem> Connection::next_input() {
  if (input_lines_.empty())
    return std::nullopt;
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
  input_->close();
  space_.try_send(asio::error_code{}, true);
}

std::optional<ClientMessage> Connection::decode(std::string_view line) {
  auto decoded = decode_line(line);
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
  if (auto written = write_line(parse_error_line()); !written) {
    KORVANE_LOG(Level::Error, service_log_target, "fail to response message",
                {log::display("error", written.error())});
  }
  return std::nullopt;
}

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
      if (auto written = write_line(response_line(request->id, "{}")); !written) {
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
      if (auto written = write_line(error_line(id, answer.error())); !written) {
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
    if (auto written = write_line(response_line(id, result->to_json())); !written) {
      co_return std::unexpected(
          HandshakeError{transport_failure(written.error(), "sending initialize response")});
    }
    KORVANE_LOG(Level::Info, service_log_target, "Service initialized as server",
                {log::debug("peer_info", json::to_compact(json::Value(client_info)))});
    co_return std::expected<void, HandshakeError>{};
  }
}

asio::awaitable<QuitReason> Connection::serve() {
  auto self = shared_from_this();
  log::Span span(Level::Info, "serve", service_log_target);
  bool input_open = true;
  for (;;) {
    bool progressed = false;
    if (input_open) {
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
    if (!answers_.empty()) {
      progressed = true;
      Answer answer = std::move(answers_.front());
      answers_.pop_front();
      if (answers_.size() + 1 == answer_queue_capacity)
        room_.cancel();
      on_answer(std::move(answer), !input_open);
    }
    notifications_.try_receive([&](asio::error_code ec, PendingNotification notification) {
      if (ec)
        return;
      progressed = true;
      on_notification_to_send(std::move(notification));
    });
    collect_failed_tasks();
    if (!input_open) {
      if (in_flight_ == 0)
        break;
      if (deadline_passed_) {
        KORVANE_LOG(Level::Warn, service_log_target, "timed out draining in-flight responses");
        break;
      }
    }
    if (!progressed) {
      flush_answers();
      clear_ring();
      co_await wait_for_ring();
    }
  }
  flush_answers();
  KORVANE_LOG(Level::Info, service_log_target, "serve finished",
              {log::debug("quit_reason", std::string(quit_reason_text(QuitReason::Closed)))});
  shut_down();
  co_return QuitReason::Closed;
}

void Connection::on_request(ClientRequest request) {
  const std::string key = id_text(request.id);
  KORVANE_LOG(Level::Debug, service_log_target, "received request",
              {log::display("id", key), log::debug("request", logged_form(request))});
  if (request.method == "initialize" && request.params) {
    json::Object info = *request.params;
    info.erase("_meta");
    peer_->set_client_info(std::move(info));
  }
  RequestContext context = make_context(request);
  running_.insert_or_assign(key, context.cancellation);
  ++in_flight_;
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
  RequestAnswer answer = co_await handler_->answer_request(std::move(request), std::move(context));
  std::string line;
  std::string logged_line;
  if (answer) {
    std::string text = result_json(std::move(*answer));
    KORVANE_LOG(Level::Debug, service_log_target, "response message",
                {log::display("id", key), log::debug("result", text)});
    line = response_line_around(id, std::move(text));
  } else {
    KORVANE_LOG(Level::Warn, service_log_target, "response error",
                {log::display("id", key), log::debug("error", logged_error_json(answer.error()))});
    line = error_line(id, answer.error());
    if (!answer.error().logged_message.empty())
      logged_line = error_line(id, {answer.error().code, answer.error().logged_message});
  }
  Answer message{std::move(key), std::move(line), std::move(logged_line)};
  if (co_await send_answer(std::move(message)))
    ring();
}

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
  if (notification.method == "notifications/cancelled" && notification.params) {
    const json::Value* request_id = notification.params->find("requestId");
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
  const std::string& logged = answer.logged_line.empty() ? answer.line : answer.logged_line;
  KORVANE_LOG(Level::Trace, service_log_target, "new event",
              {log::debug("evt", "ToSink(" + logged.substr(0, logged.size() - 1) + ")")});
  if (auto found = running_.find(answer.id_key); found != running_.end()) {
    found->second.cancel();
    running_.erase(found);
  }
  if (in_flight_ > 0)
    --in_flight_;
  queue_answer(std::move(answer.line), draining);
}

void Connection::flush_answers() {
  if (batch_.empty())
    return;
  auto written = output_->write(batch_);
  if (!written) {
    // Each answer of the batch is lost, and each is reported as it would be on its own.
    for (const bool draining : batch_draining_) {
      KORVANE_LOG(
          Level::Error, service_log_target,
          draining ? "failed to send pending response during drain" : "fail to response message",
          {log::display("error", written.error())});
    }
  }
  batch_.clear();
  batch_draining_.clear();
}

void Connection::on_notification_to_send(PendingNotification notification) {
  KORVANE_LOG(
      Level::Trace, service_log_target, "new event",
      {log::debug("evt", "ProxyMessage(" +
                             notification.line.substr(0, notification.line.size() - 1) + ")")});
  auto written = write_line(notification.line);
  if (!written) {
    KORVANE_LOG(Level::Error, service_log_target, "fail to response message",
                {log::display("error", written.error())});
  }
  notification.reply->try_send(asio::error_code{}, written ? std::string() : written.error());
}

void Connection::on_end_of_input(const EndOfInput& end) {
  if (end.error) {
    KORVANE_LOG(Level::Error, transport_log_target, "Error reading from stream: " + *end.error);
  }
  KORVANE_LOG(Level::Info, service_log_target, "input stream terminated");
  stop_reading();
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
  running_.clear();
}

asio::awaitable<std::expected<void, std::string>> Connection::send(std::string line) {
  auto self = shared_from_this();
  auto reply = std::make_shared<WriteReply>(ex_, 1);
  // The message is a named local: g++ 12 destroys temporaries of a co_await expression
  // twice when they are aggregates.
  PendingNotification pending{std::move(line), reply};
  bool queued = true;
  try {
    co_await notifications_.async_send(asio::error_code{}, std::move(pending), asio::use_awaitable);
  } catch (const std::system_error&) {
    queued = false;
  }
  if (!queued)
    co_return std::unexpected(std::string("the connection has ended"));
  ring();
  auto [received, error] = co_await reply->async_receive(as_tuple);
  if (received)
    co_return std::unexpected(std::string("the connection has ended"));
  if (!error.empty())
    co_return std::unexpected(std::move(error));
  co_return std::expected<void, std::string>{};
}

}  // namespace

struct RunningService::Completion {
  explicit Completion(asio::any_io_executor ex) : bell(ex, 1) {}
  std::optional<std::expected<QuitReason, std::string>> result;
  Doorbell bell;
};

std::string_view quit_reason_text(QuitReason reason) noexcept {
  return reason == QuitReason::Closed ? "Closed" : "Cancelled";
}

std::string choose_protocol_version(std::string_view requested, std::string_view supported) {
  return std::string(std::min(requested, supported));
}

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
