#pragma once

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Shared by the fuzz targets: each defines LLVMFuzzerTestOneInput over one
// reader of outside data. A target fails (abort, which libFuzzer reports as
// a crash with the input) when a reader breaks a promise of its contract;
// the sanitizers catch the rest.
namespace tessarine::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Fails the run with `what` when `ok` is false.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// A reader's failure names what went wrong and where, quoting at most a
// few bytes of the text and one string of it: its message is never much
// longer than the text, however the text is made (a syntax error once
// quoted megabytes of line feeds eight bytes each).
inline void require_short_failure(std::size_t text_bytes, std::size_t message_bytes) {
  require(message_bytes <= text_bytes + 512, "a failure's message is no longer than its text");
}

// The heap a reading holds, from the address sanitizer's allocator (each
// block as asked for): from its construction, the most held at once over
// what was held then. One at a time; the hooks count every thread's blocks.
class HeapMeter {
 public:
  HeapMeter() {
    static const bool installed = [] {
      __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
      return true;
    }();
    (void)installed;
    start_ = live().load(std::memory_order_relaxed);
    peak().store(start_, std::memory_order_relaxed);
  }

  [[nodiscard]] std::size_t peak_above_start() const {
    const std::size_t peak = this->peak().load(std::memory_order_relaxed);
    return peak > start_ ? peak - start_ : 0;
  }

  // Every reader of outside data holds at most 20 times its text, and a
  // little besides (the parser's buffers, the first blocks of its stacks).
  void require_within(std::size_t text_bytes, const char* what) const {
    constexpr std::size_t kSpareBytes = std::size_t{256} << 10;
    require(peak_above_start() <= 20 * text_bytes + kSpareBytes, what);
  }

 private:
  static std::atomic<std::size_t>& live() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
  }
  static std::atomic<std::size_t>& peak() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
  }
  static void on_malloc(const volatile void*, std::size_t size) {
    const std::size_t now = live().fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t seen = peak().load(std::memory_order_relaxed);
    while (now > seen && !peak().compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  static void on_free(const volatile void* p) {
    // Called before the block is freed, so its size is still known.
    live().fetch_sub(__sanitizer_get_allocated_size(const_cast<const void*>(p)),
                     std::memory_order_relaxed);
  }

  std::size_t start_ = 0;
};

// The round trip of a reader and its writer: when `read` accepts `text`, what
// `write` makes of the value must read back to an equal value.
template <class Read, class Write>
void require_round_trip(std::string_view text, Read read, Write write, const char* what) {
  auto value = read(text);
  if (!value) return;
  auto again = read(write(*value));
  require(again && *again == *value, what);
}

}  // namespace tessarine::fuzz
