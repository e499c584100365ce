#include "framework/gtk/gl_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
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

TEST(GlProbe, AProbeThatHangsHoldsUpNothingAndAnswersWhenItEnds) {
  auto probe = std::make_shared<HangingProbe>();
  const auto hanging = [probe]() -> Result<std::string> {
    probe->entered.set_value();
    probe->released.wait();
    return std::string("llvmpipe (LLVM 15.0.6, 256 bits)");
  };

  // Dropped while the probe hangs, as at the program's end: nothing waits.
  {
    std::future<GlProbeAnswer> dropped = start_gl_probe(hanging);
    ASSERT_EQ(probe->entered.get_future().wait_for(std::chrono::minutes(1)),
              std::future_status::ready);
    EXPECT_TRUE(gl_probe_running());
  }
  EXPECT_TRUE(gl_probe_running());
  probe->release.set_value();

  // One that is kept gets its answer once the driver answers.
  std::future<GlProbeAnswer> kept =
      start_gl_probe([]() -> Result<std::string> { return std::string("Mesa Intel(R) UHD 620"); });
  ASSERT_EQ(kept.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  GlProbeAnswer answer = kept.get();
  ASSERT_TRUE(answer.renderer.has_value());
  EXPECT_EQ(*answer.renderer, "Mesa Intel(R) UHD 620");
  EXPECT_GE(answer.took.count(), 0);
}

}  // namespace
}  // namespace tessarine::framework::gtk
