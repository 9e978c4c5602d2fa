// Reads arbitrary bytes as JSON; an object goes to argument steps as a call's `arguments`.
// Every record either reads or fails with the invalid-parameters error, never crashes, and a
// record that reads turns into its bridge parameters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "schema/parameters.hpp"
#include "schema/record_reader.hpp"
#include "schema/steps.hpp"

namespace {

using namespace korvane;

// check() holds every failed answer to this start, so it must stay in step with the text the
// argument steps produce.
constexpr std::string_view prefix = "failed to deserialize parameters: ";

// Answers with the record's bridge parameters in compact JSON, so a step that accepts its input
// also exercises the conversion and the writer.
template <class Record>
server::PendingAnswer show(Record record, schema::ServerRef) {
  co_return server::CallToolResult{json::to_compact(schema::bridge_parameters(record))};
}

server::PendingAnswer show_install(schema::PackageInstallArgs record, schema::ServerRef,
                                   mcp::RequestContext) {
  co_return server::CallToolResult{json::to_compact(schema::bridge_parameters(record))};
}

server::PendingAnswer reached(schema::ServerRef) {
  co_return server::CallToolResult{"reached"};
}

// Drives one answer to its end on a private loop: run() returns once no work is left, so by then
// the completion handler has either filled `answer` or never will.
void check(server::PendingAnswer pending) {
  asio::io_context io;
  std::optional<server::ToolAnswer> answer;
  asio::co_spawn(io, std::move(pending), [&](std::exception_ptr failure, server::ToolAnswer a) {
    if (failure)
      std::abort();
    answer = std::move(a);
  });
  io.run();
  if (!answer)
    std::abort();
  // The outer optional says whether the coroutine finished, the inner result whether the step
  // succeeded; a success passes, a failure needs both the code and the prefix.
  if (!*answer && (answer->error().code != -32602 || !answer->error().message.starts_with(prefix)))
    std::abort();
}

// Copies the object, so that one input can serve every step in turn.
server::ToolCall call_with(const json::Object& arguments) {
  server::ToolCall call;
  call.arguments = arguments;
  return call;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::read_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value || !value->is_object())
    return 0;
  const json::Object& arguments = value->as_object();

  // Every record straight through its reader.
  std::apply(
      [&](auto... records) {
        // The tuple's elements serve only to name the types: each is read from the same object,
        // and a refusal must carry a text. A type added to AllRecords is covered without a change
        // here.
        auto read = [&](auto r) {
          using Record = decltype(r);
          auto record = schema::read_record<Record>(arguments);
          if (record)
            (void)schema::bridge_parameters(*record);
          else if (record.error().empty())
            std::abort();
        };
        (read(records), ...);
      },
      schema::AllRecords{});

  // A few tools through their whole step, the enumerations and defaults among them.
  check(schema::create_website_call(
      call_with(arguments),
      schema::RecordHandler<schema::WebsiteCreateArgs>(&show<schema::WebsiteCreateArgs>)));
  check(schema::read_service_logs_call(
      call_with(arguments), schema::RecordHandler<schema::LogsArgs>(&show<schema::LogsArgs>)));
  check(schema::reissue_certificates_call(call_with(arguments),
                                          schema::RecordHandler<schema::ReissueCertificatesArgs>(
                                              &show<schema::ReissueCertificatesArgs>)));
  check(schema::update_website_call(
      call_with(arguments),
      schema::RecordHandler<schema::UpdateWebsiteArgs>(&show<schema::UpdateWebsiteArgs>)));
  check(schema::install_package_call(call_with(arguments), schema::InstallHandler(&show_install)));
  // Held to the same rule although no record is shown: either the handler is reached or the call
  // is refused as invalid parameters.
  check(schema::no_arguments_call(call_with(arguments), schema::ServerHandler(&reached)));
  return 0;
}
