#include "base/log.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessarine::log
