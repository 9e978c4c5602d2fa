#include <windows.h>

#include <cstdint>

#include "platform/memory.hpp"

namespace korvane::platform {

void release_pages(char* begin, char* end) noexcept {
  static const std::uintptr_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::uintptr_t>(info.dwPageSize);
  }();
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
  // The pages stay committed; their contents go, and with them their place in the working set.
  if (first < last)
    DiscardVirtualMemory(reinterpret_cast<void*>(first), last - first);
}

}  // namespace korvane::platform
