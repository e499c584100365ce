#include "timed_read/folder_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/thread_name.h"
#include "support/fake_platform.h"
#include "support/manual_read_clock.h"

namespace tessarine::timed_read {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;

// Waits, without sleeping, until `done` holds; false after `limit`.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class FolderReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_->add_file("/r/a.txt", 10);
    platform_->add_folder("/r/sub");
    platform_->add_folder("/stuck");
    platform_->on_listing([this](const std::string& path) {
      std::lock_guard lock(mutex_);
      listing_threads_.emplace_back(path, current_thread_name(), std::this_thread::get_id());
    });
  }
  void TearDown() override {
    // Leave no abandoned reader behind.
    EXPECT_TRUE(eventually([this] { return readers_->abandoned().load() == 0; }));
  }

  // Lists `path` through this test's readers, with deadlines on its clock.
  Result<std::vector<fs::FolderEntry>> list(const std::string& path,
                                            std::chrono::milliseconds limit = 20s,
                                            std::chrono::milliseconds poll = kCancelPoll) {
    TimedListing how;
    how.time_limit = limit;
    how.cancelled = &cancelled_;
    how.poll = poll;
    how.registry = readers_;
    how.clock = clock_;
    auto listed = run_listing_timed(
        path,
        [platform = platform_, path]() -> Result<ListedFolder> {
          auto entries = platform->list_folder(path);
          if (!entries) return fail(entries.error());
          ListedFolder listed;
          listed.listing.entries = std::move(*entries);
          return listed;
        },
        how);
    if (!listed) return fail(listed.error());
    return std::move(listed->listing.entries);
  }

  struct Seen {
    std::string path;
    std::string thread_name;
    std::thread::id thread;
  };
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return listing_threads_;
  }

  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  std::shared_ptr<ReaderRegistry> readers_ = std::make_shared<ReaderRegistry>();
  std::shared_ptr<testing::ManualReadClock> clock_ = std::make_shared<testing::ManualReadClock>();
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<Seen> listing_threads_;
};

TEST_F(FolderReaderTest, ListsThroughOneReaderThreadThatIsReused) {
  auto first = list("/r");
  ASSERT_TRUE(first.has_value()) << first.error().chain();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].name, "a.txt");
  auto second = list("/r/sub");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->empty());

  const auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].thread_name, "folder-reader");
  EXPECT_NE(s[0].thread, std::this_thread::get_id());
  EXPECT_EQ(s[0].thread, s[1].thread) << "the reader is kept for the next listing";
}

TEST_F(FolderReaderTest, ListingErrorsComeBackUnchanged) {
  platform_->deny("/r/sub");
  auto denied = list("/r/sub");
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().code(), Errc::AccessDenied);
  ASSERT_NE(denied.error().os_error(), nullptr);
  auto missing = list("/nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), Errc::NotFound);
}

TEST_F(FolderReaderTest, FaultOnTheReaderIsRaisedOnTheCallingThread) {
  platform_->throw_on_listing("/r/sub");
  EXPECT_THROW((void)list("/r/sub"), std::runtime_error);
  // The reader survived the fault and serves the next listing.
  auto next = list("/r");
  ASSERT_TRUE(next.has_value());
  const auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].thread, s[1].thread);
}

TEST_F(FolderReaderTest, OverrunIsAbandonedAndCountedUntilTheStuckListingReturns) {
  auto gate = platform_->hold("/stuck");
  auto pending = std::async(std::launch::async, [&] { return list("/stuck", 30ms, 5ms); });
  ASSERT_TRUE(gate->wait_entered());
  clock_->advance(30ms);
  auto timed_out = pending.get();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().code(), Errc::TimedOut);
  EXPECT_EQ(timed_out.error().message(), "listing the folder took longer than 0.03s");
  EXPECT_EQ(readers_->abandoned().load(), 1u);
  EXPECT_EQ(abandoned_readers().load(), 0u) << "the process's count is another registry's";
  EXPECT_FALSE(readers_->earliest_busy().has_value()) << "an abandoned reader's status is released";

  // The next listing gets a new reader while the old one is still stuck.
  auto next = list("/r");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(readers_->abandoned().load(), 1u);
  const auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[0].thread, s[1].thread);

  gate->release();
  EXPECT_TRUE(eventually([this] { return readers_->abandoned().load() == 0; }));
}

TEST_F(FolderReaderTest, RealTimeAloneNeverPassesTheDeadline) {
  auto gate = platform_->hold("/stuck");
  auto pending = std::async(std::launch::async, [&] { return list("/stuck", 30ms, 1ms); });
  ASSERT_TRUE(gate->wait_entered());
  clock_->advance(29ms);
  // Many polls pass in real time; the clock stays short of the deadline.
  EXPECT_EQ(pending.wait_for(60ms), std::future_status::timeout);
  gate->release();
  auto listed = pending.get();
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  EXPECT_EQ(readers_->abandoned().load(), 0u);
}

// A batch is listed by one reader in one hand-off; a folder of it that
// overruns ends the batch with its time-out, and the rest is the caller's to
// hand over again.
TEST_F(FolderReaderTest, ABatchAnswersOnceAndAnOverrunEndsIt) {
  platform_->add_folder("/r/sub2");
  auto job = [this](std::string path) -> BatchListing {
    return {path, [platform = platform_, path]() -> Result<ListedFolder> {
              auto entries = platform->list_folder(path);
              if (!entries) return fail(entries.error());
              ListedFolder listed;
          listed.listing.entries = std::move(*entries);
          return listed;
            }};
  };
  TimedListing how;
  how.time_limit = 30ms;
  how.cancelled = &cancelled_;
  how.poll = 1ms;
  how.registry = readers_;
  how.clock = clock_;

  std::vector<BatchListing> all;
  for (const char* p : {"/r", "/r/sub", "/nowhere", "/r/sub2"}) all.push_back(job(p));
  auto results = run_listings_timed(std::move(all), how);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]->listing.entries.size(), 3u);
  EXPECT_TRUE(results[1].has_value());
  ASSERT_FALSE(results[2].has_value());
  EXPECT_EQ(results[2].error().code(), Errc::NotFound);
  EXPECT_TRUE(results[3].has_value());
  auto s = seen();
  ASSERT_EQ(s.size(), 4u);
  for (const Seen& one : s) EXPECT_EQ(one.thread, s[0].thread) << one.path;

  auto gate = platform_->hold("/stuck");
  std::vector<BatchListing> held;
  for (const char* p : {"/r", "/stuck", "/r/sub"}) held.push_back(job(p));
  auto pending =
      std::async(std::launch::async, [&] { return run_listings_timed(std::move(held), how); });
  ASSERT_TRUE(gate->wait_entered());
  clock_->advance(30ms);
  results = pending.get();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].has_value());
  ASSERT_FALSE(results[1].has_value());
  EXPECT_EQ(results[1].error().code(), Errc::TimedOut);
  EXPECT_EQ(readers_->abandoned().load(), 1u);
  gate->release();
}

TEST_F(FolderReaderTest, CancelDuringAHeldListingAnswersAtTheNextPoll) {
  auto gate = platform_->hold("/stuck");
  auto result = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    auto r = list("/stuck");
    return std::pair{std::move(r), std::chrono::steady_clock::now() - start};
  });
  ASSERT_TRUE(gate->wait_entered());
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancelled_ = true;
  auto [listing, took] = result.get();
  const auto after_cancel = std::chrono::steady_clock::now() - cancelled_at;
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().code(), Errc::Interrupted);
  EXPECT_EQ(listing.error().message(), "scan cancelled");
  // Answered by the 100 ms poll, long before the 20 s limit (generous bound
  // for loaded machines; the poll interval itself is the contract).
  EXPECT_LT(after_cancel, 5s);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(readers_->abandoned().load(), 1u);
  gate->release();
}

TEST_F(FolderReaderTest, RegistryReportsTheEarliestBusyListing) {
  EXPECT_FALSE(readers_->earliest_busy().has_value());
  platform_->add_folder("/later");
  auto first_gate = platform_->hold("/stuck");
  auto second_gate = platform_->hold("/later");
  clock_->advance(1ms);
  const auto before = clock_->now();
  auto first = std::async(std::launch::async,
                          [&] { return list("/stuck"); });
  ASSERT_TRUE(first_gate->wait_entered());
  clock_->advance(1ms);
  auto second = std::async(std::launch::async,
                           [&] { return list("/later"); });
  ASSERT_TRUE(second_gate->wait_entered());

  auto busy = readers_->earliest_busy();
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->path, "/stuck");
  EXPECT_EQ(busy->since, before);

  first_gate->release();
  ASSERT_TRUE(first.get().has_value());
  busy = readers_->earliest_busy();
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->path, "/later");

  second_gate->release();
  ASSERT_TRUE(second.get().has_value());
  EXPECT_FALSE(readers_->earliest_busy().has_value());
}

// Deadlines that pass while the reader completes its replies: a batch comes
// back whole, or as the results before a failure and that failure, never
// both. Several walking threads hand batches of short jobs to their readers
// while another thread keeps moving the clock past their deadlines; run
// under ThreadSanitizer (the tsan preset) this also shows that no reply is
// read while the reader still writes it.
TEST(FolderReaderStress, ADeadlineMeetingAReplyNeverAddsAFailureToAWholeBatch) {
  auto readers = std::make_shared<ReaderRegistry>();
  auto clock = std::make_shared<testing::ManualReadClock>();
  std::atomic<bool> cancelled{false};
  std::atomic<bool> ticking{true};
  std::jthread ticker([&] {
    while (ticking.load()) {
      clock->advance(1ms);
      std::this_thread::yield();
    }
  });
  constexpr int kWalkers = 4;
  constexpr int kBatches = 400;
  std::atomic<int> whole{0};
  std::atomic<int> cut{0};
  std::vector<std::jthread> walkers;
  for (int w = 0; w < kWalkers; ++w) {
    walkers.emplace_back([&, w] {
      TimedListing how;
      how.time_limit = 1ms;
      how.cancelled = &cancelled;
      how.poll = 1ms;
      how.registry = readers;
      how.clock = clock;
      for (int b = 0; b < kBatches; ++b) {
        const std::size_t size = 1 + static_cast<std::size_t>((w + b) % 4);
        std::vector<BatchListing> batch;
        for (std::size_t k = 0; k < size; ++k) {
          const int spins = ((w * 7 + b * 13 + static_cast<int>(k) * 5) % 16) * 200;
          batch.push_back({"/f" + std::to_string(k), [spins, k]() -> Result<ListedFolder> {
                             volatile int sink = 0;
                             for (int i = 0; i < spins; ++i) sink = sink + i;
                             ListedFolder listed;
                             listed.entry_count = k;
                             return listed;
                           }});
        }
        std::vector<Result<ListedFolder>> results = run_listings_timed(std::move(batch), how);
        ASSERT_GE(results.size(), 1u);
        ASSERT_LE(results.size(), size) << "a result for a folder that was not in the batch";
        for (std::size_t k = 0; k + 1 < results.size(); ++k) {
          ASSERT_TRUE(results[k].has_value()) << "only the last result may be a failure";
          EXPECT_EQ(results[k]->entry_count, k);
        }
        if (results.back()) {
          EXPECT_EQ(results.size(), size) << "a batch cut short without a failure";
          ++whole;
        } else {
          EXPECT_EQ(results.back().error().code(), Errc::TimedOut);
          ++cut;
        }
      }
    });
  }
  walkers.clear();
  ticking = false;
  ticker.join();
  EXPECT_EQ(whole + cut, kWalkers * kBatches);
  EXPECT_TRUE(eventually([&] { return readers->abandoned().load() == 0; }));
}

TEST(SecondsText, WritesSecondsWithoutATrailingZero) {
  struct Case {
    std::chrono::milliseconds duration;
    std::string_view text;
  };
  for (const Case& c : {Case{20000ms, "20"}, Case{50ms, "0.05"}, Case{1500ms, "1.5"},
                        Case{100ms, "0.1"}, Case{0ms, "0"}, Case{61001ms, "61.001"}}) {
    EXPECT_EQ(seconds_text(c.duration), c.text) << c.duration.count();
  }
}

}  // namespace
}  // namespace tessarine::timed_read
