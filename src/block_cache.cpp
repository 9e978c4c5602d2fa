// korvane_mcp's operator new and delete: the C library's allocator, with a cache per thread in
// front of it for blocks of up to 16 KiB. Every request and tool call allocates and frees a
// hundred or so blocks (strings, JSON values, coroutine frames, shared states) and frees them
// again in bursts, which the C library's own per-thread cache, seven blocks deep, mostly
// leaves to its slower paths. A freed block is kept (up to `depth` per size class and thread)
// and handed out again for the next request of its class.
//
// A block is allocated at the top of its size class (16-byte classes up to 1 KiB, 256-byte
// classes up to 16 KiB), so the size the C library reports for it (malloc_usable_size) tells
// its class when it comes back unsized. Larger blocks go to malloc and free unchanged. Only in
// the POSIX program without sanitizers, which bring allocators of their own.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t fine_step = 16;
constexpr std::size_t fine_limit = 1024;  // classes 1..64: 16, 32, ... 1,024 bytes
constexpr std::size_t coarse_step = 256;
constexpr std::size_t coarse_limit = 16 * 1024;  // classes 65..124: 1,280, ... 16,384 bytes
constexpr std::size_t fine_classes = fine_limit / fine_step;
constexpr std::size_t classes = fine_classes + (coarse_limit - fine_limit) / coarse_step;
constexpr std::size_t depth = 32;  // blocks kept per class and thread

struct Cache {
  void* blocks[classes + 1][depth];
  unsigned char count[classes + 1];
};

// Trivial, so no guard runs on each use; blocks left in it when a thread ends stay allocated.
thread_local Cache cache;

inline std::size_t class_size(std::size_t c) noexcept {
  return c <= fine_classes ? c * fine_step : fine_limit + (c - fine_classes) * coarse_step;
}

// The class a request of `size` bytes is served from; 0 above the cached range.
inline std::size_t class_of_request(std::size_t size) noexcept {
  if (size <= fine_limit)
    return size == 0 ? 1 : (size + fine_step - 1) / fine_step;
  if (size <= coarse_limit)
    return fine_classes + (size - fine_limit + coarse_step - 1) / coarse_step;
  return 0;
}

// The largest class a block of `usable` bytes can serve; 0 above the cached range.
inline std::size_t class_of_block(std::size_t usable) noexcept {
  if (usable < fine_limit + coarse_step) {
    const std::size_t c = usable / fine_step;
    return c < fine_classes ? c : fine_classes;
  }
  const std::size_t c = fine_classes + (usable - fine_limit) / coarse_step;
  return c <= classes ? c : 0;
}

inline void* allocate(std::size_t size) {
  std::size_t want = size;
  if (const std::size_t c = class_of_request(size)) {
    if (cache.count[c] > 0)
      return cache.blocks[c][--cache.count[c]];
    want = class_size(c);
  }
  for (;;) {
    if (void* p = std::malloc(want))
      return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr)
      throw std::bad_alloc();
    handler();
  }
}

inline void keep_or_free(void* p, std::size_t c) noexcept {
  if (c != 0 && cache.count[c] < depth) {
    cache.blocks[c][cache.count[c]++] = p;
    return;
  }
  std::free(p);
}

inline void release(void* p) noexcept {
  if (p != nullptr)
    keep_or_free(p, class_of_block(malloc_usable_size(p)));
}

// Sized: the block was allocated for `size` bytes, so its class is known.
inline void release(void* p, std::size_t size) noexcept {
  if (p != nullptr)
    keep_or_free(p, class_of_request(size));
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t size) noexcept {
  release(p, size);
}
void operator delete[](void* p, std::size_t size) noexcept {
  release(p, size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
