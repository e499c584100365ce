#include "framework/gtk/gtk_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "framework/gtk/compositing.h"

namespace tessarine::framework::gtk {
namespace {

// A GL driver that hangs in the probe: the probe is entered and returns only
// when the test lets it.
struct HangingProbe {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> returned;
};

TEST(GtkBackend, AProbeThatHangsHoldsUpNeitherTheBackendsEndNorTheExit) {
  // Nothing in the environment decides the compositing, so the probe runs.
  unsetenv(kCompositingVariable);
  unsetenv(kAlwaysSoftwareVariable);
  auto probe = std::make_shared<HangingProbe>();
  auto backend = make_backend(Options{.probe_gl = [probe]() -> Result<std::string> {
    probe->entered.set_value();
    probe->released.wait();
    probe->returned.set_value();
    return std::string("llvmpipe (LLVM 15.0.6, 256 bits)");
  }});
  ASSERT_EQ(probe->entered.get_future().wait_for(std::chrono::minutes(1)),
            std::future_status::ready);

  // The backend goes (as at the program's exit) while the probe still hangs.
  auto ended = std::async(std::launch::async, [&backend] { backend.reset(); });
  const bool ended_while_hanging =
      ended.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  probe->release.set_value();
  ended.wait();
  EXPECT_TRUE(ended_while_hanging);
  // The probe ends on its own once the driver answers.
  EXPECT_EQ(probe->returned.get_future().wait_for(std::chrono::minutes(1)),
            std::future_status::ready);
}

}  // namespace
}  // namespace tessarine::framework::gtk
