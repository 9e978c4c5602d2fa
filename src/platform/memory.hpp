// Handing memory that will not be read again back to the system before it is freed.
#pragma once

namespace korvane::platform {

// Gives back the memory pages that lie wholly within [begin, end) of a block the caller owns;
// the block stays allocated and is freed as usual. The bytes there are lost: the caller must
// neither read them again nor let anyone else do so before the block is freed (writing to
// them is fine). Bytes outside whole pages, the allocator's own among them, stay as they are.
void release_pages(char* begin, char* end) noexcept;

}  // namespace korvane::platform
