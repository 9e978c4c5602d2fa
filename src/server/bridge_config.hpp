// Settings of the bridge to the Korvane desktop application: the pipe's name and how long a
// reply is awaited. The bridge client owns this type; it lives here until that client exists.
#pragma once

#include <chrono>
#include <string>

namespace korvane::bridge {

struct BridgeConfig {
  std::string endpoint = R"(\\.\pipe\korvane.bridge)";
  std::chrono::nanoseconds timeout = std::chrono::seconds(65);
};

}  // namespace korvane::bridge
