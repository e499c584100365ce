// Every allocation of the program is counted, as glibc sizes its block, so
// that a bench sees the heap a reading holds (what the kernel maps for it
// depends on what earlier readings left). Replaces the global operators new
// and delete: include it in one file of a bench program, no more.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace counted_heap {

inline std::atomic<std::size_t> live_bytes{0};
inline std::atomic<std::size_t> peak_bytes{0};

inline void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now =
      live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

inline void release(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace counted_heap

void* operator new(std::size_t size) { return counted_heap::allocate(size); }
void* operator new[](std::size_t size) { return counted_heap::allocate(size); }
void operator delete(void* p) noexcept { counted_heap::release(p); }
void operator delete[](void* p) noexcept { counted_heap::release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_heap::release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_heap::release(p); }
