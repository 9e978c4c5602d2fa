// The one server value: the tool registry, built once at start (by the tool set, whose handlers
// hold the bridge settings) and shared read-only by every request, so it needs no lock. It
// answers every request the MCP connection hands it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "json/value.hpp"
#include "mcp/handler.hpp"
#include "server/tool_call.hpp"
#include "server/tool_registry.hpp"

namespace korvane::server {

inline constexpr std::string_view server_name = "korvane-mcp";
inline constexpr std::string_view server_version = "1.0.0";
inline constexpr std::string_view server_instructions =
    "Korvane control plane. Use these tools to inspect and manage local Korvane services, "
    "websites, ports and environment. Destructive actions (e.g. stopping a database service) "
    "are noted in each tool's description.";

// Make it with std::make_shared: tool calls hand a shared reference to it to their steps.
class ControlServer final : public mcp::ServerHandler,
                            public std::enable_shared_from_this<ControlServer> {
 public:
  explicit ControlServer(ToolRegistry tool_registry);

  const ToolRegistry tool_registry;

  // The initialize answer: protocol version, capabilities, identity and instructions.
  [[nodiscard]] static mcp::InitializeResult server_identity();

  asio::awaitable<mcp::RequestAnswer> answer_request(mcp::ClientRequest request,
                                                     mcp::RequestContext context) override;

  // The tools/call path: task checks, lookup, then the tool's call step, awaited here.
  asio::awaitable<ToolAnswer> dispatch_tool_call(json::Object params,
                                                 mcp::RequestContext context) const;
  // The tools/list result as compact JSON: every enabled tool, sorted by name. Made on first
  // use, not at start: a session that never lists its tools does not wait for it.
  [[nodiscard]] const std::string& tool_listing() const;
  [[nodiscard]] std::optional<Tool> find_tool(std::string_view name) const {
    return tool_registry.find_tool(name);
  }

 private:
  mutable std::once_flag listing_made_;
  mutable std::string listing_;  // made once: the registry never changes
};

// The tools/list result for `tools`, sorted by the bytes of their names.
[[nodiscard]] std::string tool_listing_json(std::vector<Tool> tools);

}  // namespace korvane::server
