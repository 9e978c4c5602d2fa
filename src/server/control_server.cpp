#include "server/control_server.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "mcp/service.hpp"

namespace korvane::server {

namespace {

using mcp::ErrorAnswer;

// JSON-RPC error codes. An unknown tool gets invalid_params, because the method tools/call itself
// exists.
constexpr std::int32_t method_not_found = -32601;
constexpr std::int32_t invalid_params = -32602;
constexpr std::int32_t internal_error = -32603;

// Copies the text, so the answer owns its bytes and does not point into listing_.
mcp::RequestAnswer result(std::string_view json) {
  return mcp::JsonText{std::string(json)};
}

mcp::RequestAnswer not_found(std::string message) {
  return std::unexpected(ErrorAnswer{method_not_found, std::move(message)});
}

ToolAnswer error(std::int32_t code, std::string message) {
  return std::unexpected(ErrorAnswer{code, std::move(message)});
}

asio::awaitable<ToolAnswer> answered(ToolAnswer answer) {
  co_return answer;
}

}  // namespace

ControlServer::ControlServer(ToolRegistry registry) : tool_registry(std::move(registry)) {}

const std::string& ControlServer::tool_listing() const {
  std::call_once(listing_made_,
                 [this] { listing_ = tool_listing_json(tool_registry.enabled_tools()); });
  return listing_;
}

mcp::InitializeResult ControlServer::server_identity() {
  return mcp::InitializeResult{std::string(mcp::protocol_version), R"({"tools":{}})",
                               std::string(server_name), std::string(server_version),
                               std::string(server_instructions)};
}

std::string tool_listing_json(std::vector<Tool> tools) {
  // std::string compares bytes, so "B" comes before "_x" and "_x" before "a". Sorting hides the
  // unordered map's iteration order, which would otherwise show in the listing.
  std::stable_sort(tools.begin(), tools.end(),
                   [](const Tool& a, const Tool& b) { return a.name < b.name; });
  std::string out = R"({"tools":[)";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i > 0)
      out += ',';
    tools[i].write_json(out);
  }
  out += "]}";
  return out;
}

asio::awaitable<mcp::RequestAnswer> ControlServer::answer_request(mcp::ClientRequest request,
                                                                  mcp::RequestContext context) {
  const std::string& method = request.method;
  if (method == "ping")
    co_return result("{}");
  if (method == "initialize")
    co_return server_identity();
  if (method == "completion/complete")
    co_return result(R"({"completion":{"values":[]}})");
  if (method == "prompts/list")
    co_return result(R"({"prompts":[]})");
  if (method == "resources/list")
    co_return result(R"({"resources":[]})");
  if (method == "resources/templates/list")
    co_return result(R"({"resourceTemplates":[]})");
  if (method == "tools/list")
    co_return result(tool_listing());
  if (method == "tools/call") {
    json::Object params = request.params ? std::move(*request.params) : json::Object{};
    ToolAnswer answer = co_await dispatch_tool_call(std::move(params), std::move(context));
    if (!answer)
      co_return std::unexpected(std::move(answer.error()));
    co_return mcp::JsonText{std::move(*answer).to_wire_json()};
  }
  // Everything else, the methods this server does not serve included, is "method not found"
  // with the method as sent.
  co_return not_found(method);
}

asio::awaitable<ToolAnswer> ControlServer::dispatch_tool_call(json::Object params,
                                                              mcp::RequestContext context) const {
  // No coroutine of its own: the answer is the call step's, or an error at once.
  std::string name;
  if (json::Value* n = params.find("name"); n != nullptr && n->is_string()) {
    name = std::move(*n).as_string();
  }
  std::optional<json::Object> arguments;
  if (json::Value* a = params.find("arguments"); a != nullptr && a->is_object()) {
    arguments = std::move(*a).as_object();
  }
  const json::Value* task = params.find("task");
  const bool has_task = task != nullptr && !task->is_null();

  const ToolEntry* entry = tool_registry.find_entry(name);
  if (entry != nullptr) {
    const std::string support = entry->tool.task_support();
    if (support == "required" && !has_task) {
      return answered(error(method_not_found, "Tool requires task-based invocation"));
    }
    if (support == "forbidden" && has_task) {
      return answered(error(invalid_params, "Tool does not support task-based invocation"));
    }
  }
  if (has_task) {
    KORVANE_LOG(log::Level::Info, mcp::handler_log_target,
                "Enqueueing task for tool call: " + name);
    return answered(error(internal_error, "Task processing not implemented"));
  }

  if (entry == nullptr || !entry->call_step || !*entry->call_step)
    return answered(error(invalid_params, "tool not found"));
  ToolCall call{std::move(context), shared_from_this(), std::move(name), std::move(arguments),
                std::nullopt};
  return (*entry->call_step)(std::move(call));
}

}  // namespace korvane::server
