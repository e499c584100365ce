// The heap meter of fuzz_support.h, checked on blocks whose story is known:
// a block allocated before the meter (before its hooks were even installed)
// and freed while it runs is not counted, so the peak stays the meter's own
// blocks' and never wraps below its start; a block of an earlier meter
// freed under a later one is not counted either; blocks of other threads
// are. Fails (abort) with the promise it broke.
#include <memory>
#include <thread>
#include <vector>

#include "fuzz_support.h"

namespace {

using tessarine::fuzz::HeapMeter;
using tessarine::fuzz::require;

constexpr std::size_t kEarly = std::size_t{1} << 20;
constexpr std::size_t kOwn = 4096;

// What the meter may see besides the blocks a check makes itself.
constexpr std::size_t kSlack = 1024;

// Makes a block's allocation something the compiler must keep: an unused
// block may otherwise never be asked for.
template <class T>
T* used(T* block) {
  asm volatile("" : : "r"(block) : "memory");
  return block;
}

bool near(std::size_t peak, std::size_t expected) {
  return peak >= expected && peak <= expected + kSlack;
}

}  // namespace

int main() {
  // Allocated before any meter was made, so before the hooks were installed.
  auto* early = used(new char[kEarly]);
  {
    const HeapMeter meter;
    delete[] early;
    auto own = std::make_unique<char[]>(kOwn);
    used(own.get());
    require(near(meter.peak_above_start(), kOwn),
            "a block freed that was allocated before the hooks leaves the peak true");
    meter.require_within(kOwn, "the meter holds its reading within bounds");
  }

  auto earlier = std::make_unique<char[]>(kEarly);
  used(earlier.get());
  {
    const HeapMeter meter;
    auto before = std::make_unique<char[]>(kOwn);
    used(before.get());
    earlier.reset();  // an earlier meter's block
    before.reset();
    auto after = std::make_unique<char[]>(kOwn / 2);
    used(after.get());
    require(near(meter.peak_above_start(), kOwn),
            "a block of an earlier meter freed under a later one is not counted");
  }

  {
    const HeapMeter meter;
    std::vector<char>* made = nullptr;
    std::thread([&] { made = used(new std::vector<char>(3 * kOwn)); }).join();
    require(meter.peak_above_start() >= 3 * kOwn, "other threads' blocks are counted");
    delete made;
  }

  // Many blocks at once, freed in another order than they were made, with
  // a block from before the meter freed among them.
  auto older = std::make_unique<char[]>(kOwn);
  used(older.get());
  {
    const HeapMeter meter;
    std::vector<std::unique_ptr<int>> blocks;
    blocks.reserve(200'000);
    for (int k = 0; k < 200'000; ++k) blocks.push_back(std::make_unique<int>(k));
    used(blocks.data());
    for (std::size_t k = 0; k < blocks.size(); k += 2) blocks[k].reset();
    older.reset();
    for (std::size_t k = 1; k < blocks.size(); k += 2) blocks[k].reset();
    blocks.clear();
    auto last = std::make_unique<char[]>(kOwn);
    used(last.get());
    const std::size_t expected = 200'000 * (sizeof(int) + sizeof(std::unique_ptr<int>));
    require(near(meter.peak_above_start(), expected), "the peak of many blocks is their sum");
    std::printf("the heap meter's peaks are true\n");
  }
  return 0;
}
