// The server's table of tools: each tool's catalogue record, as listed to clients, and its
// call step. Built once at start-up; read-only afterwards, so any number of requests read it
// at the same time without a lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json/value.hpp"
#include "server/tool_call.hpp"

namespace korvane::server {

// The MCP tool record as this server fills it.
struct Tool {
  std::string name;
  std::string description;
  std::shared_ptr<const json::Object> input_schema;
  std::optional<json::Object> execution;  // absent on every tool: none supports tasks

  // "forbidden", "optional" or "required"; absent "execution" or "taskSupport" is "forbidden".
  [[nodiscard]] std::string task_support() const;
  // {"name":...,"description":...,"inputSchema":...}, in that order.
  void write_json(std::string& out) const;
};

struct ToolEntry {
  Tool tool;
  std::shared_ptr<const CallStep> call_step;
};

class ToolRegistry {
 public:
  std::unordered_map<std::string, ToolEntry> routes;
  std::unordered_set<std::string> disabled_names;

  // Adds the entry under its tool's name, replacing an earlier one of that name. Names that
  // MCP would not accept are still registered, with a warning in the log.
  void insert(ToolEntry entry);

  // The entry of the tool of exactly this name, unless it is disabled; nullptr otherwise.
  [[nodiscard]] const ToolEntry* find_entry(std::string_view name) const;
  // The record of the tool of exactly this name, unless it is disabled.
  [[nodiscard]] std::optional<Tool> find_tool(std::string_view name) const;
  // The call step of exactly this name, unless it is disabled.
  [[nodiscard]] std::shared_ptr<const CallStep> find_call_step(std::string_view name) const;
  // The record of every tool that is not disabled, in no particular order.
  [[nodiscard]] std::vector<Tool> enabled_tools() const;
};

// The faults of a tool name that MCP would refuse; empty for a good name.
[[nodiscard]] std::vector<std::string> tool_name_faults(std::string_view name);

}  // namespace korvane::server
