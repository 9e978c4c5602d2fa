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
#include <type_traits>
#include <utility>

#include "mcp/context.hpp"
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

server::PendingAnswer list_services_call(server::ToolCall call,
                                         const RecordHandler<ListServicesArgs>& handler);
server::PendingAnswer get_service_status_call(server::ToolCall call,
                                              const RecordHandler<ServiceNameArgs>& handler);
server::PendingAnswer read_service_logs_call(server::ToolCall call,
                                             const RecordHandler<LogsArgs>& handler);
server::PendingAnswer check_port_call(server::ToolCall call,
                                      const RecordHandler<PortArgs>& handler);
server::PendingAnswer create_website_call(server::ToolCall call,
                                          const RecordHandler<WebsiteCreateArgs>& handler);
server::PendingAnswer delete_website_call(server::ToolCall call,
                                          const RecordHandler<WebsiteDeleteArgs>& handler);
server::PendingAnswer create_database_call(server::ToolCall call,
                                           const RecordHandler<DatabaseCreateArgs>& handler);
server::PendingAnswer switch_package_version_call(server::ToolCall call,
                                                  const RecordHandler<VersionSwitchArgs>& handler);
server::PendingAnswer install_package_call(server::ToolCall call, const InstallHandler& handler);
server::PendingAnswer list_installed_packages_call(
    server::ToolCall call, const RecordHandler<ListInstalledPackagesArgs>& handler);
server::PendingAnswer list_available_packages_call(
    server::ToolCall call, const RecordHandler<ListAvailablePackagesArgs>& handler);
server::PendingAnswer get_website_call(server::ToolCall call,
                                       const RecordHandler<GetWebsiteArgs>& handler);
server::PendingAnswer list_databases_call(server::ToolCall call,
                                          const RecordHandler<ListDatabasesArgs>& handler);
server::PendingAnswer run_diagnostics_call(server::ToolCall call,
                                           const RecordHandler<RunDiagnosticsArgs>& handler);
server::PendingAnswer list_backups_call(server::ToolCall call,
                                        const RecordHandler<ListBackupsArgs>& handler);
server::PendingAnswer read_service_config_call(server::ToolCall call,
                                               const RecordHandler<ReadServiceConfigArgs>& handler);
server::PendingAnswer enable_package_call(server::ToolCall call,
                                          const RecordHandler<EnablePackageArgs>& handler);
server::PendingAnswer disable_package_call(server::ToolCall call,
                                           const RecordHandler<DisablePackageArgs>& handler);
server::PendingAnswer set_website_enabled_call(server::ToolCall call,
                                               const RecordHandler<SetWebsiteEnabledArgs>& handler);
server::PendingAnswer uninstall_package_call(server::ToolCall call,
                                             const RecordHandler<UninstallPackageArgs>& handler);
server::PendingAnswer update_website_call(server::ToolCall call,
                                          const RecordHandler<UpdateWebsiteArgs>& handler);
server::PendingAnswer set_database_password_call(
    server::ToolCall call, const RecordHandler<SetDatabasePasswordArgs>& handler);
server::PendingAnswer reset_database_password_call(
    server::ToolCall call, const RecordHandler<ResetDatabasePasswordArgs>& handler);
server::PendingAnswer issue_certificate_call(server::ToolCall call,
                                             const RecordHandler<IssueCertificateArgs>& handler);
server::PendingAnswer delete_certificate_call(server::ToolCall call,
                                              const RecordHandler<DeleteCertificateArgs>& handler);
server::PendingAnswer reissue_certificates_call(
    server::ToolCall call, const RecordHandler<ReissueCertificatesArgs>& handler);
server::PendingAnswer upsert_host_call(server::ToolCall call,
                                       const RecordHandler<UpsertHostArgs>& handler);
server::PendingAnswer delete_host_call(server::ToolCall call,
                                       const RecordHandler<DeleteHostArgs>& handler);

// The reader shared by start_service, stop_service and restart_service: takes `arguments`
// out of the call and leaves the rest of it to the caller.
[[nodiscard]] std::expected<ServiceVersionArgs, mcp::ErrorAnswer> read_service_version_args(
    server::ToolCall& call);
// The step of start_service, stop_service and restart_service.
server::PendingAnswer service_version_call(server::ToolCall call,
                                           const RecordHandler<ServiceVersionArgs>& handler);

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
