// The one description of every argument record and enumeration: names, description texts and,
// per field, its wire key, member, presence, default and text. The reader, the JSON Schema and
// the bridge parameters are all generated from these tables.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "schema/records.hpp"

namespace korvane::schema {

// What happens to a field when its key is missing from the input. The helper functions below set
// this, so that it agrees with the member's type.
enum class Presence : std::uint8_t {
  required,      // the key must be present
  optional,      // absent or null leaves the field without a value
  with_default,  // absent gives the stated default
};

// Matches only a plain std::optional: for const std::optional<int>, or a reference to one, the
// answer is false, so strip qualifiers and references before asking.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The field's type without std::optional.
template <class M>
struct ValueTypeOf {
  using type = M;
};
template <class T>
struct ValueTypeOf<std::optional<T>> {
  using type = T;
};
template <class M>
using ValueType = typename ValueTypeOf<M>::type;

// One field of a record. `M` is the member's type; for an optional field a std::optional.
template <class Record, class M>
struct Field {
  using RecordType = Record;
  using MemberType = M;
  using ValueType = schema::ValueType<M>;

  // The views in a Field do not own their characters. Any key, description or default text passed
  // in must outlive the table, as the string literals and inline constants used here do.
  std::string_view key;  // the snake_case wire key, also the schema's property name
  // Applied to a Record object, this pointer reads or writes the field with its real type. A table
  // entry whose member was renamed or removed stops compiling instead of going stale.
  M Record::*member;
  // The helpers fill a Field by position, so the order of these members and of their initialisers
  // has to change together. The two flags further down are both bool and would swap without a
  // compile error.
  Presence presence;
  std::string_view description;
  bool shows_null_default = false;  // an optional field whose schema says "default": null
  bool default_flag = false;        // the default of a boolean field with a default
  // Also empty in fields that have no default at all, so look at presence, not at emptiness, to
  // tell whether a default exists.
  std::string_view default_text;    // the default of a string field with a default
};

// The constraint rejects std::optional members, so a field that may be empty cannot be listed as
// required by mistake: passing a std::optional<bool> member fails to compile. Record and T are
// both deduced from the member pointer.
template <class Record, class T>
requires(!IsOptional<T>::value) constexpr Field<Record, T> required(std::string_view key,
                                                                    T Record::*member,
                                                                    std::string_view description) {
  return {key, member, Presence::required, description, false, false, {}};
}

// T is deduced from inside std::optional<T>, so only an optional member matches and a plain string
// or bool is refused. The Field keeps std::optional<T> as its MemberType, while its ValueType is
// the bare T.
template <class Record, class T>
constexpr Field<Record, std::optional<T>> optional(std::string_view key,
                                                   std::optional<T> Record::*member,
                                                   std::string_view description) {
  return {key, member, Presence::optional, description, true, false, {}};
}

// Optional, and the schema states no default either.
template <class Record, class T>
constexpr Field<Record, std::optional<T>> optional_without_default(std::string_view key,
                                                                   std::optional<T> Record::*member,
                                                                   std::string_view description) {
  // Presence is still optional, so an absent key is accepted; only the null default is left out of
  // the schema.
  return {key, member, Presence::optional, description, false, false, {}};
}

// The overload is picked by the member's type, not by the fallback's. A literal such as "ECC"
// could convert to bool, but a std::string member does not match bool Record::*, so this version
// drops out and the string one is used.
template <class Record>
constexpr Field<Record, bool> with_default(std::string_view key, bool Record::*member,
                                           bool fallback, std::string_view description) {
  return {key, member, Presence::with_default, description, false, fallback, {}};
}

// The fallback is a view although the member is a std::string, which lets the Field be a
// compile-time constant without allocation. Whoever applies the default has to copy the characters
// into the member.
template <class Record>
constexpr Field<Record, std::string> with_default(std::string_view key, std::string Record::*member,
                                                  std::string_view fallback,
                                                  std::string_view description) {
  return {key, member, Presence::with_default, description, false, false, fallback};
}

// ---- Enumerations ----

template <class E>
struct EnumMember {
  E value;
  std::string_view name;
  std::string_view description;
};

// Declared but not defined: only the specialisations have members. For an enumeration without one,
// naming its members is an error, which makes the Enumeration concept false.
template <class E>
struct EnumInfo;

template <>
struct EnumInfo<LogKind> {
  static constexpr std::string_view name = "LogKind";
  static constexpr std::string_view description = "Which log stream to read.";
  // The count must match the entries. One entry too many fails to compile, but a count of 4 with
  // three entries would add a fourth with an empty name and the enumeration's zero value.
  static constexpr std::array<EnumMember<LogKind>, 3> members{{
      {LogKind::error, "error", "Error log."},
      {LogKind::access, "access", "Access log."},
      {LogKind::general, "general", "General/combined log."},
  }};
};

template <>
struct EnumInfo<ReissueScope> {
  static constexpr std::string_view name = "ReissueScope";
  static constexpr std::string_view description = "Scope for `reissue_certificates` (B23).";
  static constexpr std::array<EnumMember<ReissueScope>, 2> members{{
      {ReissueScope::all, "all", "Reissue all certificates."},
      {ReissueScope::host, "host", "Reissue the certificate(s) of a single host."},
  }};
};

// True when EnumInfo is specialised for T with a members table, false for a type such as bool. The
// specialisation must be visible before the concept is first checked for that type, since the
// answer must not change later in the program.
template <class T>
concept Enumeration = requires {
  EnumInfo<T>::members;
};

// ---- Records ----

template <class Record>
struct RecordInfo;

// Texts shared by several fields.
inline constexpr std::string_view confirmation_token_text =
    "One-time confirmation token from the bridge's first (unconfirmed) call.";
inline constexpr std::string_view engine_text = "Engine: \"mysql\" | \"mariadb\" | \"postgresql\".";
inline constexpr std::string_view service_name_text = "The service name, e.g. \"nginx\".";
inline constexpr std::string_view major_version_target_text =
    "Optional major version to target (e.g. \"8.3\").";
inline constexpr std::string_view package_category_text =
    "Optional category filter (e.g. \"database\", \"web\", \"language\").";

// The pattern for every record below: the compiler deduces the tuple's type from the entries,
// because Field types differ with the member's type and an array could not hold them together. R
// shortens the member pointers.
template <>
struct RecordInfo<ListServicesArgs> {
  using R = ListServicesArgs;
  static constexpr std::string_view name = "ListServicesArgs";
  static constexpr std::string_view description = "Arguments for `list_services`.";
  static constexpr std::tuple fields{
      optional("category", &R::category, "Optional category filter (e.g. \"database\", \"web\")."),
  };
};

template <>
struct RecordInfo<ServiceNameArgs> {
  using R = ServiceNameArgs;
  static constexpr std::string_view name = "ServiceNameArgs";
  static constexpr std::string_view description =
      "Arguments for tools that target a single service by name.";
  static constexpr std::tuple fields{
      required("name", &R::name, service_name_text),
  };
};

template <>
struct RecordInfo<ServiceVersionArgs> {
  using R = ServiceVersionArgs;
  static constexpr std::string_view name = "ServiceVersionArgs";
  static constexpr std::string_view description =
      "Arguments for service lifecycle tools (start/stop/restart).";
  static constexpr std::tuple fields{
      required("name", &R::name, service_name_text),
      optional("version", &R::version, major_version_target_text),
  };
};

// The defaults in these texts are descriptions, not values the table supplies: when kind or lines
// is absent the member stays empty, and the consumer applies error or 100. A Field has no place
// for a number range, so the cap of 1000 is prose too.
template <>
struct RecordInfo<LogsArgs> {
  using R = LogsArgs;
  static constexpr std::string_view name = "LogsArgs";
  static constexpr std::string_view description = "Arguments for `read_service_logs`.";
  static constexpr std::tuple fields{
      required("service", &R::service, "The service whose log to read, e.g. \"nginx\"."),
      optional_without_default("kind", &R::kind, "Which log stream (defaults to error)."),
      optional("lines", &R::lines,
               "Number of tail lines (default 100, capped at 1000 by the bridge)."),
  };
};

template <>
struct RecordInfo<PortArgs> {
  using R = PortArgs;
  static constexpr std::string_view name = "PortArgs";
  static constexpr std::string_view description = "Arguments for `check_port`.";
  static constexpr std::tuple fields{
      required("port", &R::port, "The TCP port number to check."),
  };
};

// Although ssl is a plain bool it has no fallback, unlike keep_files or force, so the caller must
// decide. A visit goes through seven fields, from index 0 for name to 6 for rewrite.
template <>
struct RecordInfo<WebsiteCreateArgs> {
  using R = WebsiteCreateArgs;
  static constexpr std::string_view name = "WebsiteCreateArgs";
  static constexpr std::string_view description = "Arguments for `create_website`.";
  static constexpr std::tuple fields{
      required("name", &R::name, "Site name (unique identifier)."),
      required("domains", &R::domains, "Domains to serve, e.g. [\"mysite.test\"]."),
      required("root_path", &R::root_path, "Document root path."),
      required("server", &R::server, "Web server: \"nginx\" | \"caddy\" | \"apache\"."),
      optional("php_version", &R::php_version, "Optional PHP major version (e.g. \"8.3\")."),
      required("ssl", &R::ssl, "Whether to issue an SSL certificate for the domains."),
      optional("rewrite", &R::rewrite,
               "Optional rewrite preset (e.g. \"laravel\", \"wordpress\")."),
  };
};

// Leaving out keep_files gives true, so removing the document root takes an explicit false.
template <>
struct RecordInfo<WebsiteDeleteArgs> {
  using R = WebsiteDeleteArgs;
  static constexpr std::string_view name = "WebsiteDeleteArgs";
  static constexpr std::string_view description = "Arguments for `delete_website`.";
  static constexpr std::tuple fields{
      required("name", &R::name, "The site name to delete."),
      with_default("keep_files", &R::keep_files, true,
                   "Keep the document-root files on disk (defaults to true)."),
  };
};

template <>
struct RecordInfo<DatabaseCreateArgs> {
  using R = DatabaseCreateArgs;
  static constexpr std::string_view name = "DatabaseCreateArgs";
  static constexpr std::string_view description = "Arguments for `create_database`.";
  static constexpr std::tuple fields{
      required("engine", &R::engine, engine_text),
      required("name", &R::name, "The database name."),
      optional("user", &R::user, "Optional database user to create."),
      optional("password", &R::password, "Optional password for the user."),
  };
};

template <>
struct RecordInfo<VersionSwitchArgs> {
  using R = VersionSwitchArgs;
  static constexpr std::string_view name = "VersionSwitchArgs";
  static constexpr std::string_view description = "Arguments for `switch_package_version`.";
  static constexpr std::tuple fields{
      required("package", &R::package,
               "The package whose active version to switch (e.g. \"php\")."),
      required("major_version", &R::major_version,
               "The major version to switch to (e.g. \"8.3\")."),
  };
};

template <>
struct RecordInfo<PackageInstallArgs> {
  using R = PackageInstallArgs;
  static constexpr std::string_view name = "PackageInstallArgs";
  static constexpr std::string_view description = "Arguments for `install_package`.";
  static constexpr std::tuple fields{
      required("name", &R::name, "The package name to install (e.g. \"composer\")."),
      required("major_version", &R::major_version, "The major version to install."),
  };
};

template <>
struct RecordInfo<ListInstalledPackagesArgs> {
  using R = ListInstalledPackagesArgs;
  static constexpr std::string_view name = "ListInstalledPackagesArgs";
  static constexpr std::string_view description = "Arguments for `list_installed_packages` (A1).";
  static constexpr std::tuple fields{
      optional("category", &R::category, package_category_text),
  };
};

template <>
struct RecordInfo<ListAvailablePackagesArgs> {
  using R = ListAvailablePackagesArgs;
  static constexpr std::string_view name = "ListAvailablePackagesArgs";
  static constexpr std::string_view description = "Arguments for `list_available_packages` (A2).";
  static constexpr std::tuple fields{
      optional("category", &R::category, package_category_text),
  };
};

template <>
struct RecordInfo<GetWebsiteArgs> {
  using R = GetWebsiteArgs;
  static constexpr std::string_view name = "GetWebsiteArgs";
  static constexpr std::string_view description = "Arguments for `get_website` (A3).";
  static constexpr std::tuple fields{
      required("name", &R::name, "The site name to look up."),
  };
};

template <>
struct RecordInfo<ListDatabasesArgs> {
  using R = ListDatabasesArgs;
  static constexpr std::string_view name = "ListDatabasesArgs";
  static constexpr std::string_view description = "Arguments for `list_databases` (A4).";
  static constexpr std::tuple fields{
      required("engine", &R::engine, engine_text),
  };
};

template <>
struct RecordInfo<RunDiagnosticsArgs> {
  using R = RunDiagnosticsArgs;
  static constexpr std::string_view name = "RunDiagnosticsArgs";
  static constexpr std::string_view description = "Arguments for `run_diagnostics` (A8).";
  static constexpr std::tuple fields{
      optional("scope", &R::scope,
               "Optional scope to narrow the checks (e.g. \"ports\", \"services\")."),
  };
};

template <>
struct RecordInfo<ListBackupsArgs> {
  using R = ListBackupsArgs;
  static constexpr std::string_view name = "ListBackupsArgs";
  static constexpr std::string_view description = "Arguments for `list_backups` (A10).";
  static constexpr std::tuple fields{
      optional("category", &R::category,
               "Optional category filter (e.g. \"website\", \"database\")."),
  };
};

template <>
struct RecordInfo<ReadServiceConfigArgs> {
  using R = ReadServiceConfigArgs;
  static constexpr std::string_view name = "ReadServiceConfigArgs";
  // The two literals join into one string, and the newline is part of the text that the generated
  // schema carries.
  static constexpr std::string_view description =
      "Arguments for `read_service_config` (A12). Sensitive values are masked by the\n"
      "bridge (D2 blacklist), not here.";
  static constexpr std::tuple fields{
      required("service", &R::service, "The service whose config to read, e.g. \"nginx\"."),
      optional("version", &R::version, major_version_target_text),
  };
};

template <>
struct RecordInfo<EnablePackageArgs> {
  using R = EnablePackageArgs;
  static constexpr std::string_view name = "EnablePackageArgs";
  static constexpr std::string_view description = "Arguments for `enable_package` (B14).";
  static constexpr std::tuple fields{
      required("name", &R::name, "The package name to enable, e.g. \"php\"."),
  };
};

template <>
struct RecordInfo<DisablePackageArgs> {
  using R = DisablePackageArgs;
  static constexpr std::string_view name = "DisablePackageArgs";
  static constexpr std::string_view description = "Arguments for `disable_package` (B15).";
  static constexpr std::tuple fields{
      required("name", &R::name, "The package name to disable, e.g. \"php\"."),
  };
};

// Because enabled is required, a request states the end state it wants and does not toggle the
// current one; repeating the call asks for the same state again.
template <>
struct RecordInfo<SetWebsiteEnabledArgs> {
  using R = SetWebsiteEnabledArgs;
  static constexpr std::string_view name = "SetWebsiteEnabledArgs";
  static constexpr std::string_view description = "Arguments for `set_website_enabled` (B16).";
  static constexpr std::tuple fields{
      required("name", &R::name, "The site name."),
      required("enabled", &R::enabled, "Desired enabled state."),
  };
};

// The token is optional because the first call is made without one and the bridge hands it out
// then, so an empty token is a normal input here. An omitted keep_data gives true, so removing the
// data directory must be asked for.
template <>
struct RecordInfo<UninstallPackageArgs> {
  using R = UninstallPackageArgs;
  static constexpr std::string_view name = "UninstallPackageArgs";
  static constexpr std::string_view description =
      "Arguments for `uninstall_package` (B17, destructive).";
  static constexpr std::tuple fields{
      required("name", &R::name, "The package name to uninstall."),
      with_default("keep_data", &R::keep_data, true,
                   "Keep the package's data directory (defaults to true)."),
      optional("confirmation_token", &R::confirmation_token, confirmation_token_text),
  };
};

// Everything but name is optional so that leaving a field out differs from giving a value: ssl
// absent means no change, ssl false means switch it off. A with_default field here would break
// this, since an omitted key would arrive as a change.
template <>
struct RecordInfo<UpdateWebsiteArgs> {
  using R = UpdateWebsiteArgs;
  static constexpr std::string_view name = "UpdateWebsiteArgs";
  static constexpr std::string_view description =
      "Arguments for `update_website` (B18, write). Only the supplied fields change.";
  static constexpr std::tuple fields{
      required("name", &R::name, "The site name to update."),
      optional("domains", &R::domains, "New domains, if changing."),
      optional("root_path", &R::root_path, "New document root path, if changing."),
      optional("server", &R::server,
               "New web server (\"nginx\" | \"caddy\" | \"apache\"), if changing."),
      optional("php_version", &R::php_version, "New PHP major version, if changing."),
      optional("ssl", &R::ssl, "New SSL state, if changing."),
      optional("rewrite", &R::rewrite, "New rewrite preset, if changing."),
      optional("confirmation_token", &R::confirmation_token, confirmation_token_text),
  };
};

template <>
struct RecordInfo<SetDatabasePasswordArgs> {
  using R = SetDatabasePasswordArgs;
  static constexpr std::string_view name = "SetDatabasePasswordArgs";
  static constexpr std::string_view description =
      "Arguments for `set_database_password` (B19, destructive). Root only (D4).";
  static constexpr std::tuple fields{
      required("engine", &R::engine, engine_text),
      optional("user", &R::user,
               "Optional user (reserved; v1 targets root). Omit for the root account."),
      required("new_password", &R::new_password,
               "The new password. WARNING: never logged or echoed back."),
      optional("confirmation_token", &R::confirmation_token, confirmation_token_text),
  };
};

template <>
struct RecordInfo<ResetDatabasePasswordArgs> {
  using R = ResetDatabasePasswordArgs;
  static constexpr std::string_view name = "ResetDatabasePasswordArgs";
  static constexpr std::string_view description =
      "Arguments for `reset_database_password` (B20, destructive). Resets root to the\n"
      "fixed default `Quarlo.test` (D5).";
  static constexpr std::tuple fields{
      required("engine", &R::engine, engine_text),
      optional("confirmation_token", &R::confirmation_token, confirmation_token_text),
  };
};

// A request with just common_name and domains ends up with "ECC", "ECC384" and "SelfSigned". Each
// default is applied on its own: giving only algorithm still fills key_length with "ECC384",
// whatever the algorithm is.
template <>
struct RecordInfo<IssueCertificateArgs> {
  using R = IssueCertificateArgs;
  static constexpr std::string_view name = "IssueCertificateArgs";
  static constexpr std::string_view description = "Arguments for `issue_certificate` (B21, write).";
  static constexpr std::tuple fields{
      required("common_name", &R::common_name, "The certificate common name."),
      required("domains", &R::domains, "The domains (SANs) to cover."),
      with_default("algorithm", &R::algorithm, "ECC", "Key algorithm (defaults to \"ECC\")."),
      with_default("key_length", &R::key_length, "ECC384",
                   "Key length / curve (defaults to \"ECC384\")."),
      with_default("method", &R::method, "SelfSigned",
                   "Issuance method (defaults to \"SelfSigned\")."),
      optional("confirmation_token", &R::confirmation_token, confirmation_token_text),
  };
};

// Presence is decided field by field, so serial and host_id are both optional and the rule that
// one of them is needed lives in the text. The consumer has to deal with neither or both being
// given.
template <>
struct RecordInfo<DeleteCertificateArgs> {
  using R = DeleteCertificateArgs;
  static constexpr std::string_view name = "DeleteCertificateArgs";
  static constexpr std::string_view description =
      "Arguments for `delete_certificate` (B22, destructive). Supply `serial` or\n"
      "`host_id` (one of the two).";
  static constexpr std::tuple fields{
      optional("serial", &R::serial, "The certificate serial to delete."),
      optional("host_id", &R::host_id, "The host id whose certificate to delete."),
      optional("confirmation_token", &R::confirmation_token, confirmation_token_text),
  };
};

// Whether host_id is needed depends on the value of scope, which Presence cannot express, so the
// field is optional and the consumer checks the pair.
template <>
struct RecordInfo<ReissueCertificatesArgs> {
  using R = ReissueCertificatesArgs;
  static constexpr std::string_view name = "ReissueCertificatesArgs";
  static constexpr std::string_view description =
      "Arguments for `reissue_certificates` (B23, write).";
  static constexpr std::tuple fields{
      required("scope", &R::scope, "Reissue all certificates or a single host's."),
      optional("host_id", &R::host_id, "The host id (required when `scope` is \"host\")."),
      with_default("force", &R::force, false,
                   "Reissue even certificates that are still valid (defaults to false)."),
      optional("confirmation_token", &R::confirmation_token, confirmation_token_text),
  };
};

// An omitted enabled gives true, so an entry is active unless the caller says otherwise.
template <>
struct RecordInfo<UpsertHostArgs> {
  using R = UpsertHostArgs;
  static constexpr std::string_view name = "UpsertHostArgs";
  static constexpr std::string_view description = "Arguments for `upsert_host` (B24, write).";
  static constexpr std::tuple fields{
      required("ip", &R::ip, "The IP address to map."),
      required("domain", &R::domain, "The domain to map."),
      with_default("enabled", &R::enabled, true,
                   "Whether the entry is enabled (defaults to true)."),
      optional("comment", &R::comment, "Optional comment."),
      optional("confirmation_token", &R::confirmation_token, confirmation_token_text),
  };
};

template <>
struct RecordInfo<DeleteHostArgs> {
  using R = DeleteHostArgs;
  static constexpr std::string_view name = "DeleteHostArgs";
  static constexpr std::string_view description =
      "Arguments for `delete_host` (B25, destructive). Supply `domain` (and\n"
      "optionally `ip` to disambiguate).";
  static constexpr std::tuple fields{
      required("domain", &R::domain, "The domain whose hosts entry to delete."),
      optional("ip", &R::ip, "Optional IP to disambiguate when the domain has multiple entries."),
      optional("confirmation_token", &R::confirmation_token, confirmation_token_text),
  };
};

// Specialising RecordInfo with a fields table satisfies this and lets for_each_field work on the
// type. AllRecords is a separate, hand-kept list, so a new record has to be added there as well to
// reach code that walks it.
template <class T>
concept ArgumentRecord = requires {
  RecordInfo<T>::fields;
};

// Every record, in the order of the tool registry.
using AllRecords =
    std::tuple<ListServicesArgs, ServiceNameArgs, ServiceVersionArgs, LogsArgs, PortArgs,
               WebsiteCreateArgs, WebsiteDeleteArgs, DatabaseCreateArgs, VersionSwitchArgs,
               PackageInstallArgs, ListInstalledPackagesArgs, ListAvailablePackagesArgs,
               GetWebsiteArgs, ListDatabasesArgs, RunDiagnosticsArgs, ListBackupsArgs,
               ReadServiceConfigArgs, EnablePackageArgs, DisablePackageArgs, SetWebsiteEnabledArgs,
               UninstallPackageArgs, UpdateWebsiteArgs, SetDatabasePasswordArgs,
               ResetDatabasePasswordArgs, IssueCertificateArgs, DeleteCertificateArgs,
               ReissueCertificatesArgs, UpsertHostArgs, DeleteHostArgs>;

// Calls `visit(field)`, or `visit(field, index)`, for every field of `Record` in declaration
// order.
template <ArgumentRecord Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
  // The reference names the static tuple without copying it. It is also why the type goes through
  // std::remove_cvref_t further down: std::tuple_size_v does not accept a reference type.
  constexpr auto& fields = RecordInfo<Record>::fields;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Generic because the elements have different Field types. The visitor is instantiated for
    // each of those types and has to accept them all.
    auto one = [&](const auto& field, std::size_t index) {
      // A visitor that accepts both forms gets the index. The choice is made at compile time, so
      // one that takes only a field is not compiled against the two-argument call. The test uses
      // Visit& because the same visitor is called repeatedly as an lvalue.
      if constexpr (std::is_invocable_v<Visit&, decltype(field), std::size_t>) {
        visit(field, index);
      } else {
        // A returned value is dropped, so a visitor cannot end the walk early; it has to keep its
        // own flag and ignore later fields.
        visit(field);
      }
    };
    (one(std::get<I>(fields), I), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>>{});
}

}  // namespace korvane::schema
