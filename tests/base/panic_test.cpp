/*
 * Checks what a panic, a caught exception and an exception that escapes a thread each report to
 * the hook. The hook is process-wide, so the tests that replace it in this process do so through a
 * Recorded, which puts the former one back. The tests that end the process set theirs inside a
 * death test's child.
 */
#include "base/panic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessarine::panicking {
namespace {

// Keeps what the hook is told while it lives; puts the hook before it back.
class Recorded {
 public:
  Recorded() : previous_(take_hook()) {
    // The lambda shares ownership of the vector, so a copy of the hook that outlives this object
    // still has a live one to write to.
    set_hook([seen = seen_](const PanicInfo& info) { seen->push_back(info); });
  }
  ~Recorded() { set_hook(std::move(previous_)); }
  [[nodiscard]] const std::vector<PanicInfo>& infos() const { return *seen_; }

 private:
  std::shared_ptr<std::vector<PanicInfo>> seen_ = std::make_shared<std::vector<PanicInfo>>();
  Hook previous_;
};

TEST(Panic, RunsTheHookWithTheCallersLocationThenUnwinds) {
  Recorded hook;
  // This is the line of the panic call below, so the two must move together.
  const unsigned line = __LINE__ + 2;
  try {
    tessarine::panic("the walk lost its parent");
    FAIL() << "panic returned";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "the walk lost its parent");
  }
  ASSERT_EQ(hook.infos().size(), 1u);
  EXPECT_EQ(hook.infos()[0].message, "the walk lost its parent");
  ASSERT_TRUE(hook.infos()[0].location);
  EXPECT_TRUE(hook.infos()[0].location->file.ends_with("panic_test.cpp"));
  EXPECT_EQ(hook.infos()[0].location->line, line);
}

TEST(Panic, ACaughtFaultIsReportedOnceWithItsTextPayload) {
  Recorded hook;
  auto fault_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return std::current_exception();
    }
  };
  report_caught(fault_of(std::runtime_error("the task broke")));
  report_caught(fault_of(std::string("a thrown text")));
  report_caught(fault_of(42));
  report_caught(fault_of(Panic("reported when raised")));  // not again
  report_caught(nullptr);
  // Five calls give three reports: the Panic and the null pointer are skipped, and the int is
  // reported without a message because it carries no text.
  ASSERT_EQ(hook.infos().size(), 3u);
  EXPECT_EQ(hook.infos()[0].message, "the task broke");
  ASSERT_TRUE(hook.infos()[0].location);
  EXPECT_TRUE(hook.infos()[0].location->file.ends_with("panic_test.cpp"));
  EXPECT_EQ(hook.infos()[1].message, "a thrown text");
  EXPECT_EQ(hook.infos()[2].message, std::nullopt);
}

TEST(Panic, TheDefaultHookNamesTheThreadThePlaceAndTheMessage) {
  ::testing::internal::CaptureStderr();
  default_hook(PanicInfo{"boom", Location{"src/x.cpp", 3, 9}});
  default_hook(PanicInfo{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "thread '<unnamed>' panicked at src/x.cpp:3:9:\nboom\n"
            "thread '<unnamed>' panicked:\npanic\n");
}

TEST(PanicDeathTest, APanicInsideTheHookEndsTheProcessAfterTheHook) {
  // This style starts the test program anew for the child, instead of only forking a process that
  // may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_hook([](const PanicInfo& info) {
          std::fprintf(stderr, "hook: %s\n", info.message.value_or("").c_str());
          if (info.message == "first") tessarine::panic("second");
        });
        try {
          // The catch would swallow a panic that unwinds, so the child dies only if the second
          // panic, raised inside the hook, ends the process itself.
          tessarine::panic("first");
        } catch (...) {
        }
      },
      "hook: first\nhook: second\n");
}

TEST(PanicDeathTest, AnExceptionEscapingAThreadRunsTheHookThenThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::set_terminate([] {
          std::fputs("previous handler\n", stderr);
          std::abort();
        });
        set_hook([](const PanicInfo& info) {
          std::fprintf(stderr, "hook: %s, %s\n", info.message.value_or("").c_str(),
                       info.location ? "located" : "no location");
        });
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      "hook: boom, no location\nprevious handler");
}

}  // namespace
}  // namespace tessarine::panicking
