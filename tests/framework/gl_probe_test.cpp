#include "framework/gtk/gl_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace tessarine::framework::gtk {
namespace {

// A GL driver that hangs in the probe: the probe is entered and returns only
// when the test lets it.
struct HangingProbe {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

// Each case runs in a process of its own (gtest_discover_tests), so that
// gl_probe_threads_left() starts false in each.

// Tells when the probe that holds it has been let go of, which its thread
// does once the probe has returned and its answer is given.
struct SaysWhenGone {
  std::promise<void> gone;
  ~SaysWhenGone() { gone.set_value(); }
};

TEST(GlProbe, AProbeThatReturnedIsJoinedWhenItsOwnerEnds) {
  auto held = std::make_shared<SaysWhenGone>();
  std::future<void> gone = held->gone.get_future();
  {
    GlProbe probe([held = std::move(held)]() -> Result<std::string> {
      return std::string("llvmpipe (LLVM 15.0.6, 256 bits)");
    });
    EXPECT_TRUE(gl_probe_threads_left());
    ASSERT_EQ(gone.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    // The answer is never asked for, as in a start that opens no window.
  }
  EXPECT_FALSE(gl_probe_threads_left());
}

TEST(GlProbe, ItsAnswerJoinsTheThread) {
  auto held = std::make_shared<SaysWhenGone>();
  std::future<void> gone = held->gone.get_future();
  GlProbe probe([held = std::move(held)]() -> Result<std::string> {
    return std::string("Mesa Intel(R) UHD 620");
  });
  std::optional<GlProbeAnswer> answer = probe.answer_within(std::chrono::minutes(1));
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->renderer.has_value());
  EXPECT_EQ(*answer->renderer, "Mesa Intel(R) UHD 620");
  EXPECT_GE(answer->took.count(), 0);
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(gl_probe_threads_left());
  // Taken once.
  EXPECT_FALSE(probe.answer_within(std::chrono::milliseconds(0)).has_value());
}

TEST(GlProbe, AProbeThatHangsHoldsUpNothingAndIsLeftToTheProcesssEnd) {
  auto probe = std::make_shared<HangingProbe>();
  const auto hanging = [probe]() -> Result<std::string> {
    probe->entered.set_value();
    probe->released.wait();
    return std::string("llvmpipe (LLVM 15.0.6, 256 bits)");
  };
  {
    GlProbe hung(hanging);
    ASSERT_EQ(probe->entered.get_future().wait_for(std::chrono::minutes(1)),
              std::future_status::ready);
    EXPECT_FALSE(hung.answer_within(std::chrono::milliseconds(10)).has_value());
    // Its owner ends while it hangs, as at the program's end: nothing waits.
  }
  EXPECT_TRUE(gl_probe_threads_left());
  // A thread left once stays left, even after its probe returns: the end
  // cannot tell when it is gone.
  probe->release.set_value();
  GlProbe later([]() -> Result<std::string> { return std::string("Mesa Intel(R) UHD 620"); });
  ASSERT_TRUE(later.answer_within(std::chrono::minutes(1)).has_value());
  EXPECT_TRUE(gl_probe_threads_left());
}

}  // namespace
}  // namespace tessarine::framework::gtk
