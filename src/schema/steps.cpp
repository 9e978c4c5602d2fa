#include "schema/steps.hpp"

#include <optional>
#include <utility>

#include "schema/record_reader.hpp"

namespace korvane::schema {
namespace {

// Takes `arguments` out of the call; a call without any reads as an empty object.
json::Object take_arguments(server::ToolCall& call) {
  std::optional<json::Object> arguments = std::exchange(call.arguments, std::nullopt);
  return arguments ? std::move(*arguments) : json::Object{};
}

template <class Record>
std::expected<Record, mcp::ErrorAnswer> read_arguments(server::ToolCall& call) {
  Read<Record> record = read_record<Record>(take_arguments(call));
  if (!record)
    return std::unexpected(invalid_parameters(record.error()));
  return std::move(*record);
}

// Reads the record, then either resolves to the error or starts the handler; the rest of the
// call (its request context included) is released when the step returns.
template <class Record>
server::PendingAnswer record_step(server::ToolCall call, const RecordHandler<Record>& handler) {
  std::expected<Record, mcp::ErrorAnswer> record = read_arguments<Record>(call);
  if (!record)
    return resolved(std::unexpected(std::move(record.error())));
  return handler(std::move(*record), std::move(call.server));
}

}  // namespace

server::PendingAnswer resolved(server::ToolAnswer answer) {
  co_return answer;
}

std::expected<ServiceVersionArgs, mcp::ErrorAnswer> read_service_version_args(
    server::ToolCall& call) {
  return read_arguments<ServiceVersionArgs>(call);
}

server::PendingAnswer service_version_call(server::ToolCall call,
                                           const RecordHandler<ServiceVersionArgs>& handler) {
  return record_step(std::move(call), handler);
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

server::PendingAnswer list_services_call(server::ToolCall call,
                                         const RecordHandler<ListServicesArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer get_service_status_call(server::ToolCall call,
                                              const RecordHandler<ServiceNameArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer read_service_logs_call(server::ToolCall call,
                                             const RecordHandler<LogsArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer check_port_call(server::ToolCall call,
                                      const RecordHandler<PortArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer create_website_call(server::ToolCall call,
                                          const RecordHandler<WebsiteCreateArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer delete_website_call(server::ToolCall call,
                                          const RecordHandler<WebsiteDeleteArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer create_database_call(server::ToolCall call,
                                           const RecordHandler<DatabaseCreateArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer switch_package_version_call(server::ToolCall call,
                                                  const RecordHandler<VersionSwitchArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer list_installed_packages_call(
    server::ToolCall call, const RecordHandler<ListInstalledPackagesArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer list_available_packages_call(
    server::ToolCall call, const RecordHandler<ListAvailablePackagesArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer get_website_call(server::ToolCall call,
                                       const RecordHandler<GetWebsiteArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer list_databases_call(server::ToolCall call,
                                          const RecordHandler<ListDatabasesArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer run_diagnostics_call(server::ToolCall call,
                                           const RecordHandler<RunDiagnosticsArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer list_backups_call(server::ToolCall call,
                                        const RecordHandler<ListBackupsArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer read_service_config_call(
    server::ToolCall call, const RecordHandler<ReadServiceConfigArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer enable_package_call(server::ToolCall call,
                                          const RecordHandler<EnablePackageArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer disable_package_call(server::ToolCall call,
                                           const RecordHandler<DisablePackageArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer set_website_enabled_call(
    server::ToolCall call, const RecordHandler<SetWebsiteEnabledArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer uninstall_package_call(server::ToolCall call,
                                             const RecordHandler<UninstallPackageArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer update_website_call(server::ToolCall call,
                                          const RecordHandler<UpdateWebsiteArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer set_database_password_call(
    server::ToolCall call, const RecordHandler<SetDatabasePasswordArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer reset_database_password_call(
    server::ToolCall call, const RecordHandler<ResetDatabasePasswordArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer issue_certificate_call(server::ToolCall call,
                                             const RecordHandler<IssueCertificateArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer delete_certificate_call(server::ToolCall call,
                                              const RecordHandler<DeleteCertificateArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer reissue_certificates_call(
    server::ToolCall call, const RecordHandler<ReissueCertificatesArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer upsert_host_call(server::ToolCall call,
                                       const RecordHandler<UpsertHostArgs>& handler) {
  return record_step(std::move(call), handler);
}
server::PendingAnswer delete_host_call(server::ToolCall call,
                                       const RecordHandler<DeleteHostArgs>& handler) {
  return record_step(std::move(call), handler);
}

}  // namespace korvane::schema
