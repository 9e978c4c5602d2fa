// The catalogue: every tool of the server, each described once: its name, its argument record,
// the bridge method it relays to and the description text clients see. The registry, the
// listing and the handlers are all made from this one table, in its order.
#pragma once

#include <string_view>
#include <tuple>

#include "schema/records.hpp"

namespace korvane::tools {

// The record of a tool that takes no arguments: its call never reads `arguments`.
struct NoArguments {};

// The record is carried purely as a type; no value of it is stored. Entries with different records
// therefore have different types, which is why the table is a tuple and not an array. A visitor
// gets the argument type back through RecordType. Entries with the same record have the same type:
// start_service, stop_service and restart_service are all ToolDef<schema::ServiceVersionArgs>, so
// code that must tell them apart has to look at `name` or `method`, and std::get by type does not
// compile for them.
template <class Record>
struct ToolDef {
  using RecordType = Record;
  // Serves as the registry's key, so it must be unique: ToolRegistry::insert replaces an earlier
  // entry of the same name without a warning, and the listing would come out one tool short. It
  // should also pass tool_name_faults, since a name that fails is logged but still registered.
  // "get_service_status", for example, has 18 characters, all letters and underscores, and passes.
  // The listing is sorted by name, so a tool's place in this table does not decide its place
  // there: list_services stands first here, yet check_port sorts ahead of it.
  std::string_view name;
  // Written out for each tool because it can't be worked out from `name`: list_services maps to
  // "service.list", but list_certificates maps to "cert.list" and read_service_logs to
  // "logs.read". The verb may be in camel case, as in "package.listInstalled". The compiler does
  // not check that the method belongs to the record beside it, and all three members are string
  // views, so swapped strings still compile. The streaming install code holds its own constant
  // with the text "package.install"; a change to that entry must be made in both places.
  std::string_view method;       // the bridge method, "area.verb"
  // Write it as plain text: Tool::write_json passes the description through the JSON string
  // writer, so escaping it here as well would show up at the client. Adjacent literals are joined
  // with nothing between them, so each piece needs its own trailing space, as in "version and "
  // followed by "port.". Limits and defaults quoted in the text, such as 100 lines, max 1000 or
  // keep_files=true, are only words and do not follow the records; when a record changes, its
  // description has to be changed by hand. The same goes for argument names in backquotes.
  std::string_view description;  // sent as it stands, never formatted or shortened
};

// In registration order. The three service lifecycle tools share one record, and so one input
// schema; install_package is relayed with progress (install.hpp), every other tool with one
// plain bridge request (relay.hpp).
inline constexpr std::tuple catalogue{
    ToolDef<schema::ListServicesArgs>{"list_services", "service.list",
                                      "List all Korvane services with their status, version and "
                                      "port. Optional `category` filters by kind."},
    ToolDef<schema::ServiceNameArgs>{
        "get_service_status", "service.status",
        "Get the status, pid, port and uptime of a single Korvane service by `name`."},
    ToolDef<schema::ServiceVersionArgs>{"start_service", "service.start",
                                        "Start a Korvane service. Returns its final status. "
                                        "Optional `version` targets a specific major version."},
    ToolDef<schema::ServiceVersionArgs>{"stop_service", "service.stop",
                                        "Stop a Korvane service. WARNING: stopping a database "
                                        "service interrupts active connections."},
    ToolDef<schema::ServiceVersionArgs>{
        "restart_service", "service.restart",
        "Restart a Korvane service (use after changing its configuration)."},
    ToolDef<schema::LogsArgs>{"read_service_logs", "logs.read",
                              "Read the tail of a service log (default 100 lines, max 1000). "
                              "`kind` selects the error/access/general stream."},
    ToolDef<schema::PortArgs>{"check_port", "port.check",
                              "Check whether a TCP port is in use and, if so, by which process."},
    ToolDef<NoArguments>{
        "list_websites", "website.list",
        "List local Korvane websites with their domains, root path, PHP version and SSL state."},
    ToolDef<NoArguments>{
        "get_environment_info", "env.info",
        "Get an overview of installed packages/versions and the default PHP/Node."},
    ToolDef<schema::WebsiteCreateArgs>{
        "create_website", "website.create",
        "Create a local website. SIDE EFFECTS: modifies the system hosts file and, if `ssl` is "
        "true, issues a TLS certificate; writes the server config and reloads the web server."},
    ToolDef<schema::WebsiteDeleteArgs>{
        "delete_website", "website.delete",
        "Delete a local website. By default keeps the document-root files (keep_files=true). "
        "Removes the site's hosts entries and config."},
    ToolDef<schema::DatabaseCreateArgs>{
        "create_database", "database.create",
        "Create a database (and optional user) on a running engine (mysql/mariadb/postgresql). "
        "WARNING: writes to the live database server."},
    ToolDef<schema::VersionSwitchArgs>{"switch_package_version", "version.switch",
                                       "Switch the active major version of a package (e.g. PHP). "
                                       "Affects which version services and the CLI use."},
    ToolDef<schema::PackageInstallArgs>{
        "install_package", "package.install",
        "Install a package (LONG operation, e.g. composer). Streams progress to the client in real "
        "time as the bridge reports it, then returns the final result. Bounded by an overall "
        "deadline so a stalled install fails instead of hanging."},
    ToolDef<schema::ListInstalledPackagesArgs>{
        "list_installed_packages", "package.listInstalled",
        "List installed Korvane packages with their version, default flag and status. Optional "
        "`category` filters by kind."},
    ToolDef<schema::ListAvailablePackagesArgs>{
        "list_available_packages", "package.listAvailable",
        "List packages available to install, with their versions and whether they require Tamber. "
        "Optional `category` filters by kind."},
    ToolDef<schema::GetWebsiteArgs>{"get_website", "website.get",
                                    "Get a single website's details by `name`: domains, root path, "
                                    "server, PHP version, SSL and enabled state."},
    ToolDef<schema::ListDatabasesArgs>{"list_databases", "database.list",
                                       "List databases on a running engine. `engine` is one of "
                                       "mysql/mariadb/postgresql. Returns database names."},
    ToolDef<NoArguments>{"list_certificates", "cert.list",
                         "List TLS certificates with their serial, common name, domains, type, who "
                         "manages them and expiry."},
    ToolDef<NoArguments>{
        "list_hosts", "hosts.list",
        "List entries in the system hosts file managed by Korvane (ip, domain, enabled, comment)."},
    ToolDef<NoArguments>{"list_dnsmasq_domains", "dnsmasq.list",
                         "List dnsmasq domain → IP mappings. macOS only; on Windows the bridge "
                         "reports it is not supported."},
    ToolDef<schema::RunDiagnosticsArgs>{"run_diagnostics", "diag.run",
                                        "Run Korvane system diagnostics and return per-check "
                                        "results. Optional `scope` narrows the checks."},
    ToolDef<NoArguments>{"list_ollama_models", "ollama.listModels",
                         "List Ollama models known locally, with parameter size, whether installed "
                         "and on-disk size."},
    ToolDef<schema::ListBackupsArgs>{"list_backups", "backup.list",
                                     "List existing backups with their id, category, creation "
                                     "time, path and size. Optional `category` filters."},
    ToolDef<NoArguments>{"get_backup_schedule", "backup.getSchedule",
                         "Get the backup schedule: enabled state, cron expression, retention and "
                         "last/next run times."},
    ToolDef<schema::ReadServiceConfigArgs>{"read_service_config", "config.read",
                                           "Read a service's configuration as structured data. "
                                           "Sensitive values (passwords/keys/tokens) are masked by "
                                           "Korvane. Optional `version` targets a major version."},
    ToolDef<NoArguments>{"get_subscription", "user.getSubscription",
                         "Get the signed-in user's subscription: plan, trial state, billing cycle, "
                         "start/end dates and Tamber flag. Requires being signed in to Korvane."},
    ToolDef<schema::EnablePackageArgs>{
        "enable_package", "package.enable",
        "Enable a package on this platform (idempotent). SIDE EFFECTS: marks the package enabled "
        "and, depending on the platform, injects it into PATH. Returns `pathInjected` reflecting "
        "what happened."},
    ToolDef<schema::DisablePackageArgs>{
        "disable_package", "package.disable",
        "Disable a package on this platform (idempotent). SIDE EFFECTS: marks the package disabled "
        "and, depending on the platform, removes it from PATH."},
    ToolDef<schema::SetWebsiteEnabledArgs>{
        "set_website_enabled", "website.setEnabled",
        "Enable or disable a website (idempotent). SIDE EFFECTS: changes the site's enabled state "
        "and reloads the web server."},
    ToolDef<schema::UninstallPackageArgs>{
        "uninstall_package", "package.uninstall",
        "WARNING (destructive): uninstall a package. SIDE EFFECTS: removes the package directory "
        "and its PATH entries. `keep_data` (default true) preserves its data directory. Requires "
        "confirmation: call once to receive a confirmation token, then call again with "
        "`confirmation_token`."},
    ToolDef<schema::UpdateWebsiteArgs>{
        "update_website", "website.update",
        "Edit a website; only the supplied fields change (idempotent). SIDE EFFECTS: rewrites the "
        "host entries/config/certificate and reloads the web server, with rollback on failure. "
        "Requires confirmation: call once to receive a confirmation token, then call again with "
        "`confirmation_token`."},
    ToolDef<schema::SetDatabasePasswordArgs>{
        "set_database_password", "database.setPassword",
        "WARNING (destructive): change the database root password (mysql/mariadb/postgresql). SIDE "
        "EFFECTS: alters the live database server's root password. The new password is never "
        "logged or echoed. Requires confirmation: call once to receive a confirmation token, then "
        "call again with `confirmation_token`."},
    ToolDef<schema::ResetDatabasePasswordArgs>{
        "reset_database_password", "database.resetPassword",
        "WARNING (destructive): reset the database root password to Korvane's fixed default "
        "`Quarlo.test` (mysql/mariadb/postgresql). SIDE EFFECTS: overwrites the live root "
        "password. Requires confirmation: call once to receive a confirmation token, then call "
        "again with `confirmation_token`."},
    ToolDef<schema::IssueCertificateArgs>{
        "issue_certificate", "cert.issue",
        "Issue a self-signed TLS certificate for `common_name` and `domains`. SIDE EFFECTS: writes "
        "the certificate into Korvane's store/keychain. Optional "
        "`algorithm`/`key_length`/`method`. Requires confirmation: call once to receive a "
        "confirmation token, then call again with `confirmation_token`."},
    ToolDef<schema::DeleteCertificateArgs>{
        "delete_certificate", "cert.delete",
        "WARNING (destructive): delete a certificate. Supply `serial` or `host_id`. SIDE EFFECTS: "
        "removes the certificate (and revokes it). Requires confirmation: call once to receive a "
        "confirmation token, then call again with `confirmation_token`."},
    ToolDef<schema::ReissueCertificatesArgs>{
        "reissue_certificates", "cert.reissue",
        "Reissue certificates (idempotent when force=false: still-valid certificates are skipped). "
        "`scope` is all or host (with `host_id`). SIDE EFFECTS: re-signs certificates and reloads. "
        "Requires confirmation: call once to receive a confirmation token, then call again with "
        "`confirmation_token`."},
    ToolDef<schema::UpsertHostArgs>{
        "upsert_host", "hosts.upsert",
        "Add or update a hosts-file entry for `ip`/`domain` (idempotent: same domain is "
        "overwritten). SIDE EFFECTS: writes the system hosts file via the privileged helper, with "
        "rollback on failure. Requires confirmation: call once to receive a confirmation token, "
        "then call again with `confirmation_token`."},
    ToolDef<schema::DeleteHostArgs>{
        "delete_host", "hosts.delete",
        "WARNING (destructive): delete a hosts-file entry by `domain` (optionally disambiguated by "
        "`ip`). SIDE EFFECTS: removes the entry from the system hosts file. Requires confirmation: "
        "call once to receive a confirmation token, then call again with `confirmation_token`."},
};

// Counts the entries at compile time, 39 as the table stands, and follows the table by itself when
// a tool is added or removed. It counts entries and not distinct names: if two entries shared a
// name, a registry filled from the table would hold 38 routes while this still said 39. Disabling
// a tool does not change it either, nor the number of routes; enabled_tools() is what gets
// shorter. It can be used where a constant is needed, such as an array size.
inline constexpr std::size_t tool_count = std::tuple_size_v<decltype(catalogue)>;

// Calls `visit(def)` for every tool of the catalogue, in its order.
template <class Visit>
constexpr void for_each_tool(Visit&& visit) {
  // std::apply spreads the tuple into a parameter pack, and the comma fold calls the visitor from
  // left to right, so list_services comes first and delete_host last. As the entries differ in
  // type, the visitor must accept each of them, for instance as a lambda taking const auto&. It is
  // called as an lvalue every time and not moved, so state it keeps carries over from one tool to
  // the next. Its return value is dropped: returning false does not stop the walk, though an
  // exception does. Each `def` refers to the entry in the table itself, so the reference stays
  // valid after the visit.
  std::apply([&](const auto&... def) { (visit(def), ...); }, catalogue);
}

}  // namespace korvane::tools
