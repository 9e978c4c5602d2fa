// The tool-call argument steps: each takes a tool's call over, reads its argument record from
// `arguments` before it returns, and gives back the pending answer: already resolved to the
// invalid-parameters error, or the tool's handler bound to the record and the server.
//
// Handlers are plugged in by the tool set: a typed callable per record. bind_step turns a step
// and its handler into the registry's server::CallStep.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "mcp/context.hpp"
#include "schema/record_reader.hpp"
#include "schema/records.hpp"
#include "server/tool_call.hpp"

namespace korvane::schema {

using ServerRef = std::shared_ptr<const server::ControlServer>;

// The handler of a tool with an argument record; owns the record from then on.
template <class Record>
using RecordHandler = std::function<server::PendingAnswer(Record, ServerRef)>;
// The handler of install_package, which also keeps the request context for its progress
// notifications.
using InstallHandler =
    std::function<server::PendingAnswer(PackageInstallArgs, ServerRef, mcp::RequestContext)>;
// The handler of a tool without arguments.
using ServerHandler = std::function<server::PendingAnswer(ServerRef)>;

// A pending answer that is already complete.
[[nodiscard]] server::PendingAnswer resolved(server::ToolAnswer answer);

// Takes `arguments` out of the call (a call without any reads as an empty object) and reads
// the record from it.
template <ArgumentRecord Record>
[[nodiscard]] std::expected<Record, mcp::ErrorAnswer> read_arguments(server::ToolCall& call) {
  std::optional<json::Object> arguments = std::exchange(call.arguments, std::nullopt);
  std::string_view failed_key;
  Read<Record> record =
      read_record<Record>(arguments ? std::move(*arguments) : json::Object{}, &failed_key);
  if (!record)
    return std::unexpected(invalid_parameters(record.error(), failed_key));
  return std::move(*record);
}

// The step of a tool with an argument record: reads the record, then either resolves to the
// error or starts the handler. The rest of the call, its request context included, is
// released when the step returns.
template <ArgumentRecord Record>
server::PendingAnswer record_step(server::ToolCall call, const RecordHandler<Record>& handler) {
  std::expected<Record, mcp::ErrorAnswer> record = read_arguments<Record>(call);
  if (!record)
    return resolved(std::unexpected(std::move(record.error())));
  return handler(std::move(*record), std::move(call.server));
}

// The steps of the tools with a record of their own.
inline constexpr auto list_services_call = &record_step<ListServicesArgs>;
inline constexpr auto get_service_status_call = &record_step<ServiceNameArgs>;
inline constexpr auto read_service_logs_call = &record_step<LogsArgs>;
inline constexpr auto check_port_call = &record_step<PortArgs>;
inline constexpr auto create_website_call = &record_step<WebsiteCreateArgs>;
inline constexpr auto delete_website_call = &record_step<WebsiteDeleteArgs>;
inline constexpr auto create_database_call = &record_step<DatabaseCreateArgs>;
inline constexpr auto switch_package_version_call = &record_step<VersionSwitchArgs>;
inline constexpr auto list_installed_packages_call = &record_step<ListInstalledPackagesArgs>;
inline constexpr auto list_available_packages_call = &record_step<ListAvailablePackagesArgs>;
inline constexpr auto get_website_call = &record_step<GetWebsiteArgs>;
inline constexpr auto list_databases_call = &record_step<ListDatabasesArgs>;
inline constexpr auto run_diagnostics_call = &record_step<RunDiagnosticsArgs>;
inline constexpr auto list_backups_call = &record_step<ListBackupsArgs>;
inline constexpr auto read_service_config_call = &record_step<ReadServiceConfigArgs>;
inline constexpr auto enable_package_call = &record_step<EnablePackageArgs>;
inline constexpr auto disable_package_call = &record_step<DisablePackageArgs>;
inline constexpr auto set_website_enabled_call = &record_step<SetWebsiteEnabledArgs>;
inline constexpr auto uninstall_package_call = &record_step<UninstallPackageArgs>;
inline constexpr auto update_website_call = &record_step<UpdateWebsiteArgs>;
inline constexpr auto set_database_password_call = &record_step<SetDatabasePasswordArgs>;
inline constexpr auto reset_database_password_call = &record_step<ResetDatabasePasswordArgs>;
inline constexpr auto issue_certificate_call = &record_step<IssueCertificateArgs>;
inline constexpr auto delete_certificate_call = &record_step<DeleteCertificateArgs>;
inline constexpr auto reissue_certificates_call = &record_step<ReissueCertificatesArgs>;
inline constexpr auto upsert_host_call = &record_step<UpsertHostArgs>;
inline constexpr auto delete_host_call = &record_step<DeleteHostArgs>;

// install_package: the handler also gets the call's request context.
server::PendingAnswer install_package_call(server::ToolCall call, const InstallHandler& handler);

// The reader shared by start_service, stop_service and restart_service: takes `arguments`
// out of the call and leaves the rest of it to the caller.
[[nodiscard]] std::expected<ServiceVersionArgs, mcp::ErrorAnswer> read_service_version_args(
    server::ToolCall& call);
// The step of start_service, stop_service and restart_service.
inline constexpr auto service_version_call = &record_step<ServiceVersionArgs>;

// The step of a tool without arguments: whatever `arguments` the call holds are dropped
// unread.
server::PendingAnswer no_arguments_call(server::ToolCall call, const ServerHandler& handler);

// The registry's call step for `step` with `handler` bound to it.
template <class Handler>
[[nodiscard]] server::CallStep bind_step(server::PendingAnswer (*step)(server::ToolCall,
                                                                       const Handler&),
                                         std::type_identity_t<Handler> handler) {
  return [step, handler = std::move(handler)](server::ToolCall call) {
    return step(std::move(call), handler);
  };
}

}  // namespace korvane::schema
