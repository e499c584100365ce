/*
 * Follows the shell from a close, an exit or a restart request to the code its main loop returns.
 * Closing the window main or calling exit() starts one exit task: it reports a running scan as
 * cancelled, records app_closed, flushes analytics within a limit and lets the loop end with the
 * code asked first. The recording analytics backend can hold its flush, which keeps the program in
 * the middle of that exit so that a test can send further requests.
 */
#include "lib/exit.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "lib_support.h"
#include "support/fake_platform.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::Shell;
using testing::ShellOptions;

// The written properties of a recorded event.
Json properties(const analytics::Event& event) {
  // Read from the event's serialised form, so a property left out when unknown is missing here
  // too; an event without properties gives null.
  return analytics::event_to_value(event).value("properties", Json());
}

// Waits until everything posted to the main thread before now has run.
void drain_main_thread(Shell& shell) {
  std::promise<void> done;
  ASSERT_TRUE(shell.app().post([&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ShellExit, ClosingMainEndsWithZeroAfterTheClosingEvent) {
  Shell shell;
  shell.control->click_close("main");
  EXPECT_EQ(shell.wait_code(), 0);
  auto events = shell.analytics_backend->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name(), "app_started");
  EXPECT_EQ(events[1].name(), "app_closed");
  EXPECT_EQ(testing::keys_of(properties(events[1])),
            (std::vector<std::string>{"scan_in_progress", "session_duration_ms"}));
  EXPECT_EQ(properties(events[1])["scan_in_progress"], Json(false));
  EXPECT_TRUE(properties(events[1])["session_duration_ms"].is_number_unsigned());
  EXPECT_EQ(shell.analytics_backend->flushes(), 1u);
}

TEST(ShellExit, ClosingMainWithTheSettingsWindowOpenEndsBoth) {
  Shell shell;
  ASSERT_TRUE(shell.app().create_window(testing::window_config("settings", "index.html?settings")));
  shell.control->click_close("main");
  EXPECT_EQ(shell.wait_code(), 0);
  EXPECT_TRUE(shell.control->window_labels().empty());
}

TEST(ShellExit, TwoQuickExitRequestsStartOneExitTaskWithTheFirstCode) {
  Shell shell;
  // With the flush held, the exit task can't finish, so the requests below arrive before the
  // program can end.
  shell.analytics_backend->hold_flushes();
  shell.app().exit(7);
  shell.app().exit(3);
  shell.control->click_close("main");
  ASSERT_TRUE(shell.analytics_backend->wait_flushes(1));
  // The close asks for an exit of its own from the main thread, so once for
  // the close and once for what it posted.
  drain_main_thread(shell);
  drain_main_thread(shell);
  // Both drains are done and the flush is still held, so an end now would mean that one of the
  // later requests got past the running exit task.
  EXPECT_FALSE(shell.wait_code(std::chrono::seconds(0)));
  shell.analytics_backend->release();
  EXPECT_EQ(shell.wait_code(), 7);
  EXPECT_EQ(shell.analytics_backend->flushes(), 1u);
  EXPECT_EQ(shell.analytics_backend->names(),
            (std::vector<std::string>{"app_started", "app_closed"}));
}

TEST(ShellExit, AFlushThatNeverEndsIsAbandonedAtTheLimit) {
  ShellOptions options;
  // The held flush is never released in this test, so the code can arrive only because the exit
  // stops waiting after 50 ms.
  options.flush_limit = std::chrono::milliseconds(50);
  Shell shell(std::move(options));
  shell.analytics_backend->hold_flushes();
  shell.app().exit(4);
  EXPECT_EQ(shell.wait_code(), 4);
}

TEST(ShellExit, WithAnalyticsOffNothingIsSentAndTheExitRunsTheSame) {
  ShellOptions options;
  options.analytics_enabled = false;
  Shell shell(std::move(options));
  shell.control->click_close("main");
  EXPECT_EQ(shell.wait_code(), 0);
  EXPECT_TRUE(shell.analytics_backend->events().empty());
}

TEST(ShellExit, ARunningScanIsReportedAsCancelledBeforeAppClosed) {
  auto platform = std::make_shared<tessarine::testing::FakePlatform>();
  platform->add_file("/data/a.bin", 5000);
  platform->add_folder("/data/slow");
  platform->add_file("/data/slow/b.bin", 10);
  // The walk stops at the listing of this folder, where the 5000 bytes of a.bin can be counted but
  // the 10 bytes of b.bin can't. That gives a scan that is surely running and a fixed
  // scanned_bytes.
  auto gate = platform->hold("/data/slow");
  ShellOptions options;
  options.platform = platform;
  Shell shell(std::move(options));
  EXPECT_TRUE(shell.ok("tree_initialize", Json{{"path", "/data"}}).is_null());
  ASSERT_TRUE(gate->wait_entered());

  shell.control->click_close("main");
  EXPECT_EQ(shell.wait_code(), 0);
  // The end of the program cancelled the walk and joined its thread, although
  // its listing is still held.
  EXPECT_TRUE(shell.api().current_scan.load()->state.load()->finished());
  gate->release();
  auto events = shell.analytics_backend->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].name(), "scan_cancelled");
  EXPECT_EQ(properties(events[1])["reason"], Json("app_closed"));
  EXPECT_EQ(properties(events[1])["scanned_bytes"], Json(5000));
  EXPECT_FALSE(properties(events[1]).contains("kind"));
  EXPECT_FALSE(properties(events[1]).contains("duration_ms"));
  EXPECT_EQ(events[2].name(), "app_closed");
  // Still true although the scan was reported as cancelled just before: the property says whether
  // the exit found a scan running.
  EXPECT_EQ(properties(events[2])["scan_in_progress"], Json(true));
}

TEST(ShellExit, ClosingEventProperties) {
  auto cancelled = scan_cancelled_event(api::ScanInProgress{1234, 99});
  EXPECT_EQ(properties(cancelled).dump(),
            R"({"reason":"app_closed","scanned_bytes":1234,"volume_used_bytes":99})");
  // An unknown volume size leaves the key out instead of writing null.
  auto unknown_volume = scan_cancelled_event(api::ScanInProgress{1234, std::nullopt});
  EXPECT_EQ(properties(unknown_volume).dump(), R"({"reason":"app_closed","scanned_bytes":1234})");
  // Whole milliseconds, cut and not rounded: 2,500,999 microseconds give 2500, where rounding
  // would give 2501.
  auto closed = app_closed_event(true, std::chrono::microseconds(2'500'999));
  EXPECT_EQ(properties(closed).dump(), R"({"scan_in_progress":true,"session_duration_ms":2500})");
}

TEST(ShellExit, ClosingTheSettingsWindowHidesIt) {
  Shell shell;
  ASSERT_TRUE(shell.app().create_window(testing::window_config("settings", "index.html?settings")));
  shell.control->click_close("settings");
  drain_main_thread(shell);
  auto settings = shell.control->window("settings");
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->visible);
  // The window is still there, just not visible, and the program goes on: no exit code after the
  // close, and a command is still answered.
  EXPECT_FALSE(shell.wait_code(std::chrono::seconds(0)));
  EXPECT_EQ(shell.ok("notification_permission"), Json("granted"));
  EXPECT_EQ(shell.analytics_backend->names(), std::vector<std::string>{"app_started"});

  // Other windows close as asked.
  ASSERT_TRUE(shell.app().create_window(testing::window_config("other")));
  shell.control->click_close("other");
  drain_main_thread(shell);
  EXPECT_FALSE(shell.control->window("other"));
  EXPECT_FALSE(shell.wait_code(std::chrono::seconds(0)));
}

// A fault in the exit task must not leave the process held in stage 1.
TEST(ShellExit, AFaultInTheExitTaskStillExitsWithTheRequestedCode) {
  ShellOptions options;
  options.adjust = [](Subsystems& s) {
    // Replaces one step with one that throws, to put a fault in the exit task; the logged line
    // below shows that the fault was met there.
    s.start_update_installer = [](framework::App&) { throw std::runtime_error("disk full"); };
  };
  Shell shell(std::move(options));
  log::CaptureSink logs;
  shell.app().exit(5);
  EXPECT_EQ(shell.wait_code(), 5);
  EXPECT_EQ(logs.matching("the exit task failed").size(), 1u);
}

TEST(ShellExit, AnAnalyticsBackendThatThrowsStopsNeitherStartNorExit) {
  struct Throwing : analytics::AnalyticsBackend {
    std::string_view name() const override { return "throwing"; }
    Result<void> capture(const analytics::EventContext&) override {
      throw std::runtime_error("queue full");
    }
    void flush() override {}
    void crash_flush(std::chrono::nanoseconds) override {}
    void discard() override {}
  };
  log::CaptureSink logs;
  ShellOptions options;
  options.adjust = [](Subsystems& s) {
    s.init_analytics = [](framework::App&) {
      analytics::AnalyticsParts parts;
      parts.backends.push_back(std::make_shared<Throwing>());
      // Must be on: with analytics disabled nothing would reach the backend, and capture would
      // never throw.
      parts.identity.enabled = true;
      return std::make_shared<analytics::Analytics>(std::move(parts));
    };
  };
  Shell shell(std::move(options));
  shell.control->click_close("main");
  EXPECT_EQ(shell.wait_code(), 0);
  // app_started and app_closed were refused.
  EXPECT_EQ(logs.matching("couldn't enqueue analytics event").size(), 2u);
}

// A restart asked while an exit is already running still restarts.
TEST(ShellExit, ARestartDuringTheExitStillRestarts) {
  Shell shell;
  shell.analytics_backend->hold_flushes();
  shell.control->click_close("main");
  ASSERT_TRUE(shell.analytics_backend->wait_flushes(1));
  // The exit task is waiting in the held flush, so the restart comes too late to start an exit of
  // its own. The code stays the 0 of the close, one flush is made, and just the restart mark is
  // added.
  shell.app().restart();
  // Lets the restart request take effect before the flush is released; otherwise the program could
  // end first.
  drain_main_thread(shell);
  shell.analytics_backend->release();
  EXPECT_EQ(shell.wait_code(), 0);
  EXPECT_TRUE(shell.control->restarted());
  EXPECT_EQ(shell.analytics_backend->flushes(), 1u);
}

}  // namespace
}  // namespace tessarine::lib
