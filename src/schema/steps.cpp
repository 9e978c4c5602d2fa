#include "schema/steps.hpp"

#include <utility>

namespace korvane::schema {

server::PendingAnswer resolved(server::ToolAnswer answer) {
  co_return answer;
}

std::expected<ServiceVersionArgs, mcp::ErrorAnswer> read_service_version_args(
    server::ToolCall& call) {
  return read_arguments<ServiceVersionArgs>(call);
}

server::PendingAnswer install_package_call(server::ToolCall call, const InstallHandler& handler) {
  // The handler keeps the request context (peer, progress token, cancellation signal) for its
  // progress notifications; the step owns the call, so it is moved rather than copied.
  mcp::RequestContext context = std::move(call.request_context);
  std::expected<PackageInstallArgs, mcp::ErrorAnswer> record =
      read_arguments<PackageInstallArgs>(call);
  if (!record)
    return resolved(std::unexpected(std::move(record.error())));
  return handler(std::move(*record), std::move(call.server), std::move(context));
}

server::PendingAnswer no_arguments_call(server::ToolCall call, const ServerHandler& handler) {
  return handler(std::move(call.server));
}

}  // namespace korvane::schema
