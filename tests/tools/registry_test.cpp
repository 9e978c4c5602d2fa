/*
 * Pins the tool registry as clients see it, along with the schema cache and the default bridge
 * settings. The registry tests each build a fresh registry from a default BridgeConfig, then look
 * tools up by name and check the entry, its call step and its input schema. The cache tests drive
 * SchemaCache directly with small maker functions, covering reuse by type and failures. Adding or
 * renaming a tool means changing the name list here too, since both the count and each name are
 * compared.
 */
#include "tools/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "mcp/transcript.hpp"

namespace korvane::tools {
namespace {

// Every tool the server offers, as clients know them.
const std::vector<std::string> kToolNames = {
    "list_services",
    "get_service_status",
    "start_service",
    "stop_service",
    "restart_service",
    "read_service_logs",
    "check_port",
    "list_websites",
    "get_environment_info",
    "create_website",
    "delete_website",
    "create_database",
    "switch_package_version",
    "install_package",
    "list_installed_packages",
    "list_available_packages",
    "get_website",
    "list_databases",
    "list_certificates",
    "list_hosts",
    "list_dnsmasq_domains",
    "run_diagnostics",
    "list_ollama_models",
    "list_backups",
    "get_backup_schedule",
    "read_service_config",
    "get_subscription",
    "enable_package",
    "disable_package",
    "set_website_enabled",
    "uninstall_package",
    "update_website",
    "set_database_password",
    "reset_database_password",
    "issue_certificate",
    "delete_certificate",
    "reissue_certificates",
    "upsert_host",
    "delete_host",
};

// Their schemas have equal text but are still separate objects, as the sharing test counts them
// one by one.
const std::vector<std::string> kToolsWithoutArguments = {
    "list_websites",        "get_environment_info", "list_certificates",   "list_hosts",
    "list_dnsmasq_domains", "list_ollama_models",   "get_backup_schedule", "get_subscription",
};

// The error is read only when the check fails, because gtest evaluates streamed messages on
// failure alone. An empty registry is then returned, so the callers' own checks fail too.
server::ToolRegistry built_registry() {
  auto registry = build_tool_registry(bridge::BridgeConfig{});
  EXPECT_TRUE(registry) << registry.error();
  return registry ? std::move(*registry) : server::ToolRegistry{};
}

TEST(ToolRegistryTest, HoldsEveryToolUnderItsExactName) {
  // Must exist before the registry is built, or lines logged during the build would be missed.
  test::LogCapture logs;
  const server::ToolRegistry registry = built_registry();
  EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();  // every name passes the check
  // With the lookups below, equal sizes rule out an extra tool that the list does not name.
  EXPECT_EQ(registry.routes.size(), kToolNames.size());
  EXPECT_TRUE(registry.disabled_names.empty());
  for (const std::string& name : kToolNames) {
    const auto tool = registry.find_tool(name);
    ASSERT_TRUE(tool) << name;
    EXPECT_EQ(tool->name, name);
    EXPECT_FALSE(tool->description.empty()) << name;
    EXPECT_FALSE(tool->execution) << name;
    EXPECT_EQ(tool->task_support(), "forbidden") << name;
    const auto step = registry.find_call_step(name);
    // Two conditions: the name has a step, and the step found is not itself empty.
    EXPECT_TRUE(step && *step) << name;
  }
  // Lookup is exact: no case folding, trimming, prefix match or swap of hyphen for underscore.
  for (const std::string name : {"List_Services", "list_services ", " list_services",
                                 "list_service", "LIST_HOSTS", "list-hosts", ""}) {
    EXPECT_FALSE(registry.find_tool(name)) << '"' << name << '"';
    EXPECT_FALSE(registry.find_call_step(name)) << '"' << name << '"';
  }
}

TEST(ToolRegistryTest, EachRecordsSchemaIsMadeOnceAndShared) {
  const server::ToolRegistry registry = built_registry();
  const auto start = registry.find_tool("start_service");
  ASSERT_TRUE(start && start->input_schema);
  for (const char* name : {"stop_service", "restart_service"}) {
    // Compares pointers, not contents: the three service tools must hold the very same schema
    // object.
    EXPECT_EQ(registry.find_tool(name)->input_schema, start->input_schema) << name;
  }
  EXPECT_EQ(*start->input_schema->find("title"), json::Value("ServiceVersionArgs"));

  // Every other tool has a schema object of its own.
  std::set<const json::Object*> seen;
  // Collects addresses, so two tools sharing an object would leave the set short. start_service
  // stays in to stand for the shared schema; with 39 names, 37 distinct addresses are expected.
  for (const std::string& name : kToolNames) {
    if (name != "stop_service" && name != "restart_service")
      seen.insert(registry.find_tool(name)->input_schema.get());
  }
  EXPECT_EQ(seen.size(), kToolNames.size() - 2);
}

TEST(ToolRegistryTest, ToolsWithoutArgumentsShowTheEmptyObjectSchema) {
  const server::ToolRegistry registry = built_registry();
  for (const std::string& name : kToolsWithoutArguments) {
    const auto tool = registry.find_tool(name);
    ASSERT_TRUE(tool && tool->input_schema) << name;
    EXPECT_EQ(json::to_compact(*tool->input_schema), R"({"properties":{},"type":"object"})")
        << name;
  }
}

TEST(SchemaCacheTest, MakesASchemaOncePerType) {
  SchemaCache cache;
  int made = 0;
  // Counts its runs, which shows whether a lookup made a schema or reused one.
  const auto make = [&] {
    ++made;
    return json::Value(json::Object{{"type", "object"}});
  };
  const auto first = cache.lookup(typeid(int), make);
  const auto second = cache.lookup(typeid(int), make);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(made, 1);
  // Both types get the same content from make, so this inequality holds only because the stored
  // objects are compared by identity.
  EXPECT_NE(*cache.lookup(typeid(long), make), *first);
  EXPECT_EQ(made, 2);
}

TEST(SchemaCacheTest, ASchemaThatCannotBeMadeIsAStartUpFault) {
  SchemaCache cache;
  // A maker may return any JSON value, but only an object is accepted; the message quotes the
  // rejected value as compact JSON.
  EXPECT_EQ(
      cache.lookup(typeid(int),
                   [] {
                     return json::Value(json::Array{1, "x"});
                   })
          .error(),
      R"(Schema serialization produced non-object value: expected JSON object but got [1,"x"])");
  // An exception from the maker comes back as an error value instead of leaving lookup. The lambda
  // spells out its return type because a body that only throws would deduce void.
  EXPECT_EQ(
      cache.lookup(typeid(int), []() -> json::Value { throw std::runtime_error("out of memory"); })
          .error(),
      "failed to serialize schema: out of memory");
  // Nothing was stored for the type: a later lookup makes it again.
  EXPECT_TRUE(cache.lookup(typeid(int), [] { return json::Value(json::Object{}); }));
}

TEST(BridgeSettingsTest, BuiltInValues) {
  const bridge::BridgeConfig config;
  EXPECT_EQ(config.endpoint, "\\\\.\\pipe\\korvane.bridge");
  // Guards the escaping above: each doubled backslash is one character, so the prefix has 9 and
  // the name 14.
  EXPECT_EQ(config.endpoint.size(), 23u);
  EXPECT_EQ(config.timeout, std::chrono::seconds(65));
  EXPECT_FALSE(config.token_file);
}

}  // namespace
}  // namespace korvane::tools
