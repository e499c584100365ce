/*
 * Tests the log's two kinds of listener: the process-wide subscriber, which filters by level and
 * target, and capture sinks, which collect events whatever that filter says. An installed filter
 * outlives the test that set it, so the tests that narrow it finish on directives that let Info
 * through again. The last test runs writers against changes of both.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::log {
namespace {

TEST(Log, CaptureSinkSeesEventsWithFields) {
  CaptureSink sink;
  warn("tessarine_lib::disk", "error reading entry: boom", {{"dir", "/tmp/x"}});
  info("tessarine_lib::api", "tree already initialized from the same path");
  auto warnings = sink.matching("error reading entry: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, Level::Warn);
  EXPECT_EQ(warnings[0].target, "tessarine_lib::disk");
  ASSERT_EQ(warnings[0].fields.size(), 1u);
  EXPECT_EQ(warnings[0].fields[0].first, "dir");
  EXPECT_EQ(warnings[0].fields[0].second, "/tmp/x");
  EXPECT_EQ(sink.events().size(), 2u);
}

TEST(Log, AGoneSinkLeavesTheOthersCollecting) {
  CaptureSink outer;
  {
    CaptureSink inner;
    warn("t", "both listen");
    EXPECT_EQ(inner.events().size(), 1u);
  }
  warn("t", "only the outer sink listens");
  const std::vector<Event> events = outer.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "both listen");
  EXPECT_EQ(events[1].message, "only the outer sink listens");
  CaptureSink later;
  EXPECT_TRUE(later.events().empty()) << "a sink sees only what is written while it lives";
}

TEST(Log, FilterDirectives) {
  // A bare level is the default, and target=level overrides it for that target and those below it,
  // so Debug passes on tessarine_lib::disk::walk. No CaptureSink may live in this test, since one
  // makes enabled true at every level.
  install_subscriber("warn,tessarine_lib::disk=debug");
  EXPECT_FALSE(enabled(Level::Info, "tessarine_lib::api"));
  EXPECT_TRUE(enabled(Level::Warn, "tessarine_lib::api"));
  EXPECT_TRUE(enabled(Level::Debug, "tessarine_lib::disk::walk"));
  EXPECT_FALSE(enabled(Level::Trace, "tessarine_lib::disk"));
  install_subscriber("");
  EXPECT_TRUE(enabled(Level::Info, "anything"));
  EXPECT_FALSE(enabled(Level::Debug, "anything"));
  install_subscriber("not-a-level=loud");
  EXPECT_TRUE(enabled(Level::Info, "anything"));
}

TEST(Log, CaptureSinksSeeEventsTheSubscriberFiltersOut) {
  install_subscriber("error");
  CaptureSink sink;
  debug("tessarine_lib::disk", "filtered for the console", {{"n", "1"}});
  EXPECT_TRUE(enabled(Level::Trace, "x")) << "a live capture sink takes every level";
  ASSERT_EQ(sink.matching("filtered for the console").size(), 1u);
  install_subscriber("");
}

// Writers decide without the lock while subscribers are replaced and sinks
// come and go (run under the thread sanitizer).
TEST(Log, WritersRaceSubscriberChangesAndSinks) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&stop, w] {
      while (!stop.load(std::memory_order_relaxed)) {
        debug("tessarine_lib::disk", "walk step", {{"writer", std::to_string(w)}});
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    // The warning below is rejected by the first filter and accepted by the second; the sink must
    // get it under both.
    install_subscriber(round % 2 == 0 ? "error" : "warn,tessarine_lib::api=info");
    CaptureSink sink;
    warn("tessarine_lib::api", "round");
    EXPECT_FALSE(sink.matching("round").empty());
  }
  stop.store(true);
  // The writers hold a reference to `stop`, and destroying a joinable std::thread ends the
  // process, so they are joined before the test returns.
  for (auto& t : writers) t.join();
  install_subscriber("");
}

}  // namespace
}  // namespace tessarine::log
