#pragma once

#include <sanitizer/allocator_interface.h>
#include <sched.h>
#include <sys/mman.h>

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
// block as asked for): the most held at once, from the meter's construction,
// of the blocks allocated since then. A block allocated before (by the
// fuzzer, by an earlier input, or before the hooks were installed) is not
// counted when it is freed, so the count never falls below where it began.
// One at a time; the hooks count every thread's blocks.
class HeapMeter {
 public:
  HeapMeter() { Blocks::get().start(); }
  ~HeapMeter() { Blocks::get().stop(); }
  HeapMeter(const HeapMeter&) = delete;
  HeapMeter& operator=(const HeapMeter&) = delete;

  [[nodiscard]] std::size_t peak_above_start() const { return Blocks::get().peak(); }

  // Every reader of outside data holds at most 20 times its text, and a
  // little besides (the parser's buffers, the first blocks of its stacks).
  void require_within(std::size_t text_bytes, const char* what) const {
    require(!Blocks::get().overflowed(), "the heap meter follows every block the reading holds");
    constexpr std::size_t kSpareBytes = std::size_t{256} << 10;
    require(peak_above_start() <= 20 * text_bytes + kSpareBytes, what);
  }

 private:
  // The blocks allocated while a meter lives, by address, in a table of
  // memory of its own (mapped, never from the allocator the hooks watch):
  // open addressing, each slot marked with the meter it belongs to, so a
  // new meter starts with an empty table without clearing it. A lock taken
  // only by the hooks; a hook that runs inside another on the same thread
  // (a signal handler that allocates) counts nothing.
  class Blocks {
   public:
    static Blocks& get() {
      static Blocks* blocks = [] {
        void* table = mmap(nullptr, kSlots * sizeof(Slot), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        require(table != MAP_FAILED, "the heap meter maps its table");
        static Blocks instance(static_cast<Slot*>(table));
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
        return &instance;
      }();
      return *blocks;
    }

    void start() {
      const Guard guard(*this);
      ++meter_;
      live_ = peak_ = blocks_ = 0;
      overflowed_ = false;
      active_.store(true, std::memory_order_release);
    }
    void stop() {
      const Guard guard(*this);
      active_.store(false, std::memory_order_release);
    }
    [[nodiscard]] std::size_t peak() {
      const Guard guard(*this);
      return peak_;
    }
    [[nodiscard]] bool overflowed() {
      const Guard guard(*this);
      return overflowed_;
    }

   private:
    // 4 Mi slots of 16 bytes: 64 MiB of address space, of which only the
    // pages used are ever backed. Three in four may hold a block.
    static constexpr std::size_t kSlots = std::size_t{1} << 22;
    static constexpr std::size_t kMostBlocks = kSlots / 4 * 3;

    struct Slot {
      std::uintptr_t address;  // 0: free
      std::uint64_t meter;     // the meter it belongs to; another's is free
    };

    // Holds the lock, and marks the thread as inside a hook.
    class Guard {
     public:
      explicit Guard(Blocks& blocks) : blocks_(blocks) {
        inside() = true;
        while (blocks_.lock_.test_and_set(std::memory_order_acquire)) sched_yield();
      }
      ~Guard() {
        blocks_.lock_.clear(std::memory_order_release);
        inside() = false;
      }
      Guard(const Guard&) = delete;
      Guard& operator=(const Guard&) = delete;

     private:
      Blocks& blocks_;
    };

    explicit Blocks(Slot* slots) : slots_(slots) {}

    static bool& inside() {
      thread_local bool in_hook = false;
      return in_hook;
    }
    static std::size_t home(std::uintptr_t address) {
      return static_cast<std::size_t>(((address >> 4) * 0x9E3779B97F4A7C15ULL) >> 42) &
             (kSlots - 1);
    }
    [[nodiscard]] bool used(std::size_t at) const {
      return slots_[at].address != 0 && slots_[at].meter == meter_;
    }

    static void on_malloc(const volatile void* p, std::size_t size) {
      Blocks& blocks = get();
      if (!blocks.active_.load(std::memory_order_acquire) || inside() || p == nullptr) return;
      const Guard guard(blocks);
      if (blocks.active_.load(std::memory_order_relaxed)) blocks.add(p, size);
    }
    static void on_free(const volatile void* p) {
      Blocks& blocks = get();
      if (!blocks.active_.load(std::memory_order_acquire) || inside() || p == nullptr) return;
      const Guard guard(blocks);
      if (blocks.active_.load(std::memory_order_relaxed)) blocks.remove(p);
    }

    void add(const volatile void* p, std::size_t size) {
      live_ += size;
      peak_ = live_ > peak_ ? live_ : peak_;
      if (blocks_ == kMostBlocks) {
        // Its free could not be told from another's: the count is no
        // longer true, and require_within says so.
        overflowed_ = true;
        return;
      }
      const auto address = reinterpret_cast<std::uintptr_t>(p);
      std::size_t at = home(address);
      while (used(at)) at = (at + 1) & (kSlots - 1);
      slots_[at] = {address, meter_};
      ++blocks_;
    }
    void remove(const volatile void* p) {
      const auto address = reinterpret_cast<std::uintptr_t>(p);
      std::size_t at = home(address);
      while (used(at) && slots_[at].address != address) at = (at + 1) & (kSlots - 1);
      if (!used(at)) return;  // allocated before the meter: not counted
      // Called before the block is freed, so its size is still known.
      live_ -= __sanitizer_get_allocated_size(const_cast<const void*>(p));
      --blocks_;
      // Moves back the blocks after it that could stand in its place, so
      // that every block stays reachable from its home slot.
      for (std::size_t next = (at + 1) & (kSlots - 1); used(next);
           next = (next + 1) & (kSlots - 1)) {
        const std::size_t want = home(slots_[next].address);
        const bool stays = at <= next ? (at < want && want <= next) : (at < want || want <= next);
        if (stays) continue;
        slots_[at] = slots_[next];
        at = next;
      }
      slots_[at].address = 0;
    }

    Slot* const slots_;
    std::atomic<bool> active_{false};
    std::atomic_flag lock_;
    // Guarded by lock_.
    std::uint64_t meter_ = 0;
    std::size_t live_ = 0;
    std::size_t peak_ = 0;
    std::size_t blocks_ = 0;
    bool overflowed_ = false;
  };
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
