// The argument records of the tools that take arguments, and the two enumerations they use.
// Each record is a plain value: handlers read its fields directly. An optional field that holds
// no value means the client left it out (or sent null); fields with a default always hold one
// after reading (the defaults live in the field tables of fields.hpp, not here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::schema {

// Which log stream `read_service_logs` reads.
enum class LogKind : std::uint8_t { error, access, general };

// What `reissue_certificates` covers.
enum class ReissueScope : std::uint8_t { all, host };

// The member's name as it travels on the wire: "error", "access", "general", "all", "host".
[[nodiscard]] std::string_view name_of(LogKind kind);
[[nodiscard]] std::string_view name_of(ReissueScope scope);

using StringList = std::vector<std::string>;

struct ListServicesArgs {
  std::optional<std::string> category;
};

struct ServiceNameArgs {
  std::string name;
};

// Shared by start_service, stop_service and restart_service.
struct ServiceVersionArgs {
  std::string name;
  std::optional<std::string> version;
};

struct LogsArgs {
  std::string service;
  std::optional<LogKind> kind;
  std::optional<std::uint32_t> lines;
};

struct PortArgs {
  std::uint16_t port = 0;
};

struct WebsiteCreateArgs {
  std::string name;
  StringList domains;
  std::string root_path;
  std::string server;
  std::optional<std::string> php_version;
  bool ssl = false;
  std::optional<std::string> rewrite;
};

struct WebsiteDeleteArgs {
  std::string name;
  bool keep_files = false;
};

struct DatabaseCreateArgs {
  std::string engine;
  std::string name;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

struct VersionSwitchArgs {
  std::string package;
  std::string major_version;
};

struct PackageInstallArgs {
  std::string name;
  std::string major_version;
};

struct ListInstalledPackagesArgs {
  std::optional<std::string> category;
};

struct ListAvailablePackagesArgs {
  std::optional<std::string> category;
};

struct GetWebsiteArgs {
  std::string name;
};

struct ListDatabasesArgs {
  std::string engine;
};

struct RunDiagnosticsArgs {
  std::optional<std::string> scope;
};

struct ListBackupsArgs {
  std::optional<std::string> category;
};

struct ReadServiceConfigArgs {
  std::string service;
  std::optional<std::string> version;
};

struct EnablePackageArgs {
  std::string name;
};

struct DisablePackageArgs {
  std::string name;
};

struct SetWebsiteEnabledArgs {
  std::string name;
  bool enabled = false;
};

struct UninstallPackageArgs {
  std::string name;
  bool keep_data = false;
  std::optional<std::string> confirmation_token;
};

// Only the fields that hold a value change.
struct UpdateWebsiteArgs {
  std::string name;
  std::optional<StringList> domains;
  std::optional<std::string> root_path;
  std::optional<std::string> server;
  std::optional<std::string> php_version;
  std::optional<bool> ssl;
  std::optional<std::string> rewrite;
  std::optional<std::string> confirmation_token;
};

struct SetDatabasePasswordArgs {
  std::string engine;
  std::optional<std::string> user;
  std::string new_password;  // never logged
  std::optional<std::string> confirmation_token;
};

struct ResetDatabasePasswordArgs {
  std::string engine;
  std::optional<std::string> confirmation_token;
};

struct IssueCertificateArgs {
  std::string common_name;
  StringList domains;
  std::string algorithm;
  std::string key_length;
  std::string method;
  std::optional<std::string> confirmation_token;
};

// The application decides which of `serial` and `host_id` it needs.
struct DeleteCertificateArgs {
  std::optional<std::string> serial;
  std::optional<std::string> host_id;
  std::optional<std::string> confirmation_token;
};

struct ReissueCertificatesArgs {
  ReissueScope scope = ReissueScope::all;
  std::optional<std::string> host_id;
  bool force = false;
  std::optional<std::string> confirmation_token;
};

struct UpsertHostArgs {
  std::string ip;
  std::string domain;
  bool enabled = false;
  std::optional<std::string> comment;
  std::optional<std::string> confirmation_token;
};

struct DeleteHostArgs {
  std::string domain;
  std::optional<std::string> ip;
  std::optional<std::string> confirmation_token;
};

}  // namespace korvane::schema
