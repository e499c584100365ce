/*
 * Checks that a thread keeps its full name for the program while the system gets one of at most 15
 * characters.
 */
#include "base/thread_name.h"

#include <pthread.h>

#include <thread>

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(ThreadName, ShortNamesAreUnambiguousAndFit) {
  struct Case {
    std::string_view full, os;
  };
  // "folder-reader" fits at 13 characters and stays whole; the last name has no prefix to drop, so
  // 15 of its 21 remain.
  for (const Case& c : {Case{"folder-reader", "folder-reader"},
                        Case{"tessarine-scan-progress", "scan-progress"},
                        Case{"tessarine-drive-metadata", "drive-metadata"},
                        Case{"tessarine-storage", "storage"},
                        Case{"posthog-crash-flush", "crash-flush"},
                        Case{"averyveryverylongname", "averyveryverylo"}}) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(short_thread_name(c.full), c.os);
    EXPECT_LE(short_thread_name(c.full).size(), 15u);
  }
}

TEST(ThreadName, SetsBothNames) {
  // Renaming a short-lived thread leaves the test runner's own name alone.
  std::thread([] {
    set_thread_name("tessarine-scan-progress");
    EXPECT_EQ(current_thread_name(), "tessarine-scan-progress");
    // Fifteen characters and the terminating null, Linux's limit; pthread_getname_np fails on a
    // smaller buffer.
    char os[16] = {};
    pthread_getname_np(pthread_self(), os, sizeof os);
    EXPECT_STREQ(os, "scan-progress");
  }).join();
}

}  // namespace
}  // namespace tessarine
