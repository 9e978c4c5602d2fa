#include "server/tool_registry.hpp"

#include "json/writer.hpp"
#include "log/log.hpp"

namespace korvane::server {

namespace {
constexpr std::string_view log_target = "korvane_mcp::server";

bool allowed_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}
}  // namespace

// A taskSupport that is not a string also falls back to "forbidden"; a string is returned
// unchecked.
std::string Tool::task_support() const {
  if (execution) {
    if (const json::Value* support = execution->find("taskSupport");
        support && support->is_string()) {
      return support->as_string();
    }
  }
  return "forbidden";
}

void Tool::write_json(std::string& out) const {
  out += R"({"name":)";
  json::write_string(name, out);
  out += R"(,"description":)";
  json::write_string(description, out);
  out += R"(,"inputSchema":)";
  // A tool without a schema is listed with an empty object, so the member is present either way.
  json::write_compact(input_schema ? json::Value(*input_schema) : json::Value(json::Object{}), out);
  if (execution) {
    out += R"(,"execution":)";
    json::write_compact(json::Value(*execution), out);
  }
  out += '}';
}

std::vector<std::string> tool_name_faults(std::string_view name) {
  std::vector<std::string> faults;
  // Counts bytes: 128 passes, 129 does not.
  if (name.empty() || name.size() > 128) {
    faults.push_back("tool name must be 1 to 128 characters long");
  }
  for (char c : name) {
    if (!allowed_in_name(c)) {
      faults.push_back("tool name holds characters other than A-Z, a-z, 0-9, '_', '-' and '.'");
      // One bad character is enough; stopping here reports this fault once per name.
      break;
    }
  }
  // front() and back() are undefined on an empty string, hence the first test.
  if (!name.empty() &&
      (name.front() == '-' || name.front() == '.' || name.back() == '-' || name.back() == '.')) {
    faults.push_back("tool name must not begin or end with '-' or '.'");
  }
  return faults;
}

void ToolRegistry::insert(ToolEntry entry) {
  for (const std::string& fault : tool_name_faults(entry.tool.name)) {
    KORVANE_LOG(log::Level::Warn, log_target, fault, {log::string("name", entry.tool.name)});
  }
  // The key is copied out first, because the entry that holds the name is moved in the same call
  // below.
  std::string name = entry.tool.name;
  routes.insert_or_assign(std::move(name), std::move(entry));
}

const ToolEntry* ToolRegistry::find_entry(std::string_view name) const {
  const std::string key(name);
  if (!disabled_names.empty() && disabled_names.contains(key))
    return nullptr;
  auto found = routes.find(key);
  return found != routes.end() ? &found->second : nullptr;
}

std::optional<Tool> ToolRegistry::find_tool(std::string_view name) const {
  const ToolEntry* entry = find_entry(name);
  if (entry == nullptr)
    return std::nullopt;
  return entry->tool;
}

std::shared_ptr<const CallStep> ToolRegistry::find_call_step(std::string_view name) const {
  const ToolEntry* entry = find_entry(name);
  return entry != nullptr ? entry->call_step : nullptr;
}

std::vector<Tool> ToolRegistry::enabled_tools() const {
  std::vector<Tool> tools;
  tools.reserve(routes.size());
  for (const auto& [name, entry] : routes) {
    if (!disabled_names.contains(name))
      tools.push_back(entry.tool);
  }
  return tools;
}

}  // namespace korvane::server
