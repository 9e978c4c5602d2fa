/*
 * Supplies a registry that holds no tools and no disabled names.
 */
#include "server/control_server.hpp"

namespace korvane::server {

ToolRegistry ControlServer::build_tool_registry() {
  ToolRegistry registry;
  return registry;
}

}  // namespace korvane::server
