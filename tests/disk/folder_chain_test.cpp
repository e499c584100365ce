#include "disk/folder_chain.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "disk/folder_paths.h"

namespace tessarine::disk {
namespace {

// A chain's steps from the top down, its depth, and its links shared by
// the chains below them and freed with the last of them, one at a time
// whatever the depth.
TEST(FolderChain, StepsFromTheTopAndSharedLinks) {
  using Chain = FolderChain<int>;
  const Chain top;
  EXPECT_FALSE(top);
  EXPECT_EQ(top.depth(), 0u);
  EXPECT_TRUE(top.steps().empty());
  const Chain one = Chain::below(top, 1);
  const Chain two = Chain::below(one, 2);
  const Chain beside = Chain::below(one, 3);
  EXPECT_EQ(two.depth(), 2u);
  EXPECT_EQ(two.up(), one);
  EXPECT_EQ(beside.up(), two.up());
  EXPECT_FALSE(Chain::below(one, 2) == two);  // one link each, alike or not
  std::vector<int> steps;
  for (const int* step : beside.steps()) steps.push_back(*step);
  EXPECT_EQ(steps, (std::vector<int>{1, 3}));
  Chain deep = two;
  for (int level = 0; level < 1'000'000; ++level) deep = Chain::below(std::move(deep), level);
  EXPECT_EQ(deep.depth(), 1'000'002u);
  deep = nullptr;
  EXPECT_EQ(*two.steps().back(), 2);
}

// Paths that share the names above them, let go of on one thread while
// another writes out a path beside them: whichever lets go of a shared
// name last frees it, after every read of it on the other thread (the
// tsan preset runs this under ThreadSanitizer, which tells a free that is
// not ordered after a read).
TEST(FolderChain, PathsFreedOnOneThreadWhileAnotherWritesThemOut) {
  constexpr int kRounds = 500;
  constexpr int kDepth = 32;
  std::vector<std::shared_ptr<const SharedPath>> freed(kRounds);
  std::vector<std::shared_ptr<const SharedPath>> written(kRounds);
  for (int r = 0; r < kRounds; ++r) {
    auto above = std::make_shared<const SharedPath>(nullptr, "/top");
    for (int level = 0; level < kDepth; ++level) {
      above = std::make_shared<const SharedPath>(above, "d" + std::to_string(level));
    }
    freed[r] = std::make_shared<const SharedPath>(above, "freed");
    written[r] = std::make_shared<const SharedPath>(above, "written");
  }
  std::string expected = "/top";
  for (int level = 0; level < kDepth; ++level) expected += "/d" + std::to_string(level);
  expected += "/written";
  std::barrier together(2);
  std::size_t wrong = 0;
  {
    std::jthread writer([&] {
      for (int r = 0; r < kRounds; ++r) {
        together.arrive_and_wait();
        if (written[r]->text() != expected) ++wrong;
        written[r].reset();
      }
    });
    for (int r = 0; r < kRounds; ++r) {
      together.arrive_and_wait();
      freed[r].reset();
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace tessarine::disk
