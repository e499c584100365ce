#include "timed_read/folder_reader.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_name.h"
#include "base/timed_wait.h"

namespace tessarine::timed_read {

// A request (a batch of listings) goes one way and its reply the other; they
// strictly alternate, so each channel holds at most one message. While the
// reader works through a batch it keeps the results so far, the folder it is
// on and when it started it in the link, where the walking thread finds them
// when a folder overruns.
struct ReaderLink {
  struct Request {
    std::vector<BatchListing> batch;
    std::shared_ptr<const ReadClock> clock;
  };

  std::mutex mutex;
  std::condition_variable to_reader;
  std::condition_variable to_walker;
  std::optional<Request> request;                   // guarded by mutex
  std::vector<Result<ListedFolder>> results;        // guarded by mutex; of the batch in progress
  std::size_t current = 0;                          // guarded by mutex; the folder being listed
  ReadClock::Instant current_start;                 // guarded by mutex
  bool replied = false;                             // guarded by mutex; the batch has ended
  std::exception_ptr fault;                         // guarded by mutex; set when a job threw
  bool requester_closed = false;                    // guarded by mutex; the handle is gone
  bool reader_closed = false;                       // guarded by mutex; the reader thread ended
  // Set by the walking thread when it gives the reader up (after counting it
  // in the registry); the reader thread takes it off the count as it ends.
  std::atomic<bool> abandoned{false};
};

namespace {

using Clock = std::chrono::steady_clock;

class SteadyReadClock final : public ReadClock {
 public:
  Instant now() const override { return Clock::now(); }
};

// The thread-local reader of the calling walking thread.
thread_local std::optional<FolderReader> tl_reader;

// The reader thread's body: run batches of listing jobs one request at a
// time until the handle goes away or a result cannot be delivered.
void serve_folder_reads(std::shared_ptr<ReaderLink> link, std::shared_ptr<ReaderRegistry> registry,
                        std::weak_ptr<ReaderStatus> weak_status) {
  set_thread_name("folder-reader");
  bool stop = false;
  while (!stop) {
    ReaderLink::Request request;
    {
      std::unique_lock lock(link->mutex);
      wait_rechecking(link->to_reader, lock, [&] { return link->request || link->requester_closed; });
      if (!link->request) break;
      request = std::move(*link->request);
      link->request.reset();
    }
    std::size_t entries = 0;
    std::exception_ptr fault;
    if (request.batch.empty()) {
      std::lock_guard lock(link->mutex);
      if (link->requester_closed) break;
      link->replied = true;
    }
    for (std::size_t i = 0; i < request.batch.size(); ++i) {
      Result<ListedFolder> result = fail("no result");
      try {
        result = request.batch[i].job();
      } catch (...) {
        fault = std::current_exception();
      }
      request.batch[i].job = nullptr;  // what the job captured goes now
      if (result) entries += result->listing.entries.size() + result->listing.errors.size();
      const bool last = fault || i + 1 == request.batch.size() || entries >= kBatchEntries;
      const ReadClock::Instant next_start = last ? ReadClock::Instant{} : request.clock->now();
      {
        // The result and the reply (or the next folder's start) are one step
        // for the walking thread: it never sees the last result without the
        // reply, so a deadline or cancel it decides on cannot add a failure
        // to a batch that is already whole.
        std::lock_guard lock(link->mutex);
        if (link->requester_closed) {
          stop = true;
          break;
        }
        if (fault) {
          // Moved, not copied: the walking thread that rethrows it holds the
          // only reference, so the exception ends on the thread that reads it.
          link->fault = std::move(fault);
        } else {
          link->results.push_back(std::move(result));
        }
        if (last) {
          link->replied = true;
        } else {
          link->current = i + 1;
          link->current_start = next_start;
        }
      }
      if (last) break;
      if (auto status = weak_status.lock()) status->set_busy(request.batch[i + 1].path, next_start);
    }
    if (stop) break;
    link->to_walker.notify_one();
  }
  {
    std::lock_guard lock(link->mutex);
    link->reader_closed = true;
  }
  link->to_walker.notify_all();
  // The walking thread counted this reader before setting the switch and set
  // the switch before closing the channel, which this thread has seen.
  if (link->abandoned.load(std::memory_order_acquire)) {
    registry->abandoned().fetch_sub(1, std::memory_order_relaxed);
  }
}

void abandon(std::optional<FolderReader>& slot) {
  FolderReader reader = std::move(*slot);
  slot.reset();
  reader.registry()->abandoned().fetch_add(1, std::memory_order_relaxed);
  reader.link().abandoned.store(true, std::memory_order_release);
  // Dropping `reader` closes its request channel and releases its status.
}

}  // namespace

std::shared_ptr<const ReadClock> steady_read_clock() {
  static const std::shared_ptr<const ReadClock> clock = std::make_shared<SteadyReadClock>();
  return clock;
}

namespace {

// A path already written out.
class TextPath final : public LazyPath {
 public:
  explicit TextPath(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::string text() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

ListingPath::ListingPath(std::string text)
    : path_(std::make_shared<const TextPath>(std::move(text))) {}

ListingPath::ListingPath(std::shared_ptr<const LazyPath> path) : path_(std::move(path)) {}

void ReaderStatus::set_busy(ListingPath path, Clock::time_point since) {
  std::lock_guard lock(mutex_);
  busy_ = Busy{std::move(path), since};
}

void ReaderStatus::set_idle() {
  // Only this thread stores the path: this is its own last store.
  if (lazy_.load(std::memory_order_relaxed) != nullptr) {
    lazy_.store(nullptr, std::memory_order_seq_cst);
    // A reader that counted itself before the path was taken away may be
    // writing it out; one that counts itself now finds none.
    while (lazy_readers_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    return;
  }
  std::lock_guard lock(mutex_);
  busy_.reset();
}

std::optional<BusyListing> ReaderStatus::busy() const {
  {
    lazy_readers_.fetch_add(1, std::memory_order_seq_cst);
    struct Done {
      std::atomic<std::uint32_t>& readers;
      ~Done() { readers.fetch_sub(1, std::memory_order_release); }
    } done{lazy_readers_};
    if (const LazyPath* lazy = lazy_.load(std::memory_order_seq_cst)) {
      const Clock::time_point since{Clock::duration(lazy_since_.load(std::memory_order_relaxed))};
      return BusyListing{lazy->text(), since};
    }
  }
  std::lock_guard lock(mutex_);
  if (!busy_) return std::nullopt;
  return BusyListing{busy_->path.text(), busy_->since};
}

void ReaderRegistry::add(const std::shared_ptr<ReaderStatus>& status) {
  std::lock_guard lock(mutex_);
  std::erase_if(statuses_, [](const auto& weak) { return weak.expired(); });
  statuses_.push_back(status);
}

std::optional<BusyListing> ReaderRegistry::earliest_busy() const {
  std::vector<std::shared_ptr<ReaderStatus>> live;
  {
    std::lock_guard lock(mutex_);
    live.reserve(statuses_.size());
    for (const auto& weak : statuses_) {
      if (auto status = weak.lock()) live.push_back(std::move(status));
    }
  }
  std::optional<BusyListing> earliest;
  for (const auto& status : live) {
    std::optional<BusyListing> busy = status->busy();
    if (busy && (!earliest || busy->since < earliest->since)) earliest = std::move(busy);
  }
  return earliest;
}

const std::shared_ptr<ReaderRegistry>& process_readers() {
  static const std::shared_ptr<ReaderRegistry> registry = std::make_shared<ReaderRegistry>();
  return registry;
}

FolderReader::FolderReader(std::shared_ptr<ReaderLink> link, std::shared_ptr<ReaderStatus> status,
                           std::shared_ptr<ReaderRegistry> registry)
    : link_(std::move(link)), status_(std::move(status)), registry_(std::move(registry)) {}

FolderReader::FolderReader(FolderReader&& other) noexcept = default;

FolderReader& FolderReader::operator=(FolderReader&& other) noexcept {
  if (this != &other) {
    close();
    link_ = std::move(other.link_);
    status_ = std::move(other.status_);
    registry_ = std::move(other.registry_);
  }
  return *this;
}

FolderReader::~FolderReader() { close(); }

void FolderReader::close() {
  if (!link_) return;
  {
    std::lock_guard lock(link_->mutex);
    link_->requester_closed = true;
  }
  link_->to_reader.notify_all();
  link_.reset();
}

Result<FolderReader> start_folder_reader(std::shared_ptr<ReaderRegistry> registry) {
  auto link = std::make_shared<ReaderLink>();
  auto status = std::make_shared<ReaderStatus>();
  try {
    std::thread(serve_folder_reads, link, registry, std::weak_ptr<ReaderStatus>(status)).detach();
  } catch (const std::system_error& e) {
    return fail(errno_error(e.code().value(), "cannot start a folder reader"));
  }
  registry->add(status);
  return FolderReader(std::move(link), std::move(status), std::move(registry));
}

std::vector<Result<ListedFolder>> run_listings_timed(std::vector<BatchListing> batch,
                                                     const TimedListing& how) {
  std::vector<Result<ListedFolder>> results;
  if (batch.empty()) return results;
  const std::shared_ptr<ReaderRegistry>& registry =
      how.registry ? how.registry : process_readers();
  std::shared_ptr<const ReadClock> clock = how.clock ? how.clock : steady_read_clock();

  std::optional<FolderReader>& slot = tl_reader;
  if (slot && slot->registry() != registry) slot.reset();
  if (!slot) {
    Result<FolderReader> started = start_folder_reader(registry);
    if (!started) {
      results.push_back(fail(started.error()));
      return results;
    }
    slot.emplace(std::move(*started));
  }
  ReaderLink& link = slot->link();
  const ListingPath first_path = batch.front().path;
  const Clock::time_point start = clock->now();
  // Busy before the reader can take the request: whoever sees the listing
  // under way (the progress watcher) finds it among the busy ones.
  slot->status().set_busy(first_path, start);
  bool delivered = false;
  {
    std::lock_guard lock(link.mutex);
    if (!link.reader_closed) {
      link.results.clear();
      link.current = 0;
      link.current_start = start;
      link.replied = false;
      link.request = ReaderLink::Request{std::move(batch), clock};
      delivered = true;
    }
  }
  if (!delivered) {
    slot->status().set_idle();
    slot.reset();
    results.push_back(fail(kReaderStopped, Errc::Io));
    return results;
  }
  link.to_reader.notify_one();

  const std::chrono::milliseconds poll = std::max(how.poll, std::chrono::milliseconds(1));
  for (;;) {
    bool replied = false;
    bool closed = false;
    std::exception_ptr fault;
    ReadClock::Instant current_start;
    {
      std::unique_lock lock(link.mutex);
      link.to_walker.wait_for(lock, poll, [&] { return link.replied || link.reader_closed; });
      replied = link.replied;
      closed = link.reader_closed;
      current_start = link.current_start;
      // What is done so far is the caller's, whatever happens next.
      if (replied || closed) {
        results = std::move(link.results);
        link.results.clear();
        fault = std::exchange(link.fault, nullptr);
      }
    }
    if (replied) {
      slot->status().set_idle();
      if (fault) std::rethrow_exception(fault);
      return results;
    }
    if (closed) {
      slot.reset();
      results.push_back(fail(kReaderStopped, Errc::Io));
      return results;
    }
    const bool cancelled = how.cancelled != nullptr && how.cancelled->load(std::memory_order_acquire);
    if (cancelled || clock->now() >= current_start + how.time_limit) {
      {
        std::lock_guard lock(link.mutex);
        // The reader may have gone on to the next folder meanwhile; that one
        // has its own deadline.
        if (!cancelled && !link.replied && clock->now() < link.current_start + how.time_limit) {
          continue;
        }
        if (link.replied) continue;  // answered after all: taken at the top
        results = std::move(link.results);
        link.results.clear();
      }
      abandon(slot);
      results.push_back(cancelled ? fail(kScanCancelled, Errc::Interrupted)
                                  : fail("listing the folder took longer than " +
                                             seconds_text(how.time_limit) + "s",
                                         Errc::TimedOut));
      return results;
    }
  }
}

Result<ListedFolder> run_listing_timed(ListingPath path, ListingJob job,
                                       const TimedListing& how) {
  std::vector<BatchListing> batch;
  batch.push_back(BatchListing{std::move(path), std::move(job)});
  std::vector<Result<ListedFolder>> results = run_listings_timed(std::move(batch), how);
  return std::move(results.front());
}

// This thread's status in the registry it last listed for.
ReaderStatus& ListingHere::status_here(const std::shared_ptr<ReaderRegistry>& registry) {
  struct Here {
    std::shared_ptr<ReaderRegistry> registry;
    std::shared_ptr<ReaderStatus> status;
  };
  thread_local Here here;
  if (here.registry != registry) {
    here.registry = registry;
    here.status = std::make_shared<ReaderStatus>();
    registry->add(here.status);
  }
  return *here.status;
}

Result<ListedFolder> run_listing_here(const LazyPath& path, const ListingJob& job,
                                      const std::shared_ptr<ReaderRegistry>& registry,
                                      const ReadClock& clock) {
  const ListingHere here(path, registry, clock);
  return job();
}

Result<std::vector<fs::FolderEntry>> list_folder_timed(
    const std::shared_ptr<fs::Platform>& platform, const std::string& path,
    std::chrono::milliseconds time_limit, const std::atomic<bool>& cancelled,
    std::chrono::milliseconds poll) {
  ListingJob job = [platform, path]() -> Result<ListedFolder> {
    Result<std::vector<fs::FolderEntry>> entries = platform->list_folder(path);
    if (!entries) return fail(std::move(entries.error()));
    ListedFolder listed;
    listed.entry_count = entries->size();
    listed.listing.entries = std::move(*entries);
    return listed;
  };
  TimedListing how;
  how.time_limit = time_limit;
  how.cancelled = &cancelled;
  how.poll = poll;
  Result<ListedFolder> listed = run_listing_timed(path, std::move(job), how);
  if (!listed) return fail(std::move(listed.error()));
  return std::move(listed->listing.entries);
}

std::atomic<std::uint64_t>& abandoned_readers() { return process_readers()->abandoned(); }

std::optional<BusyListing> earliest_busy_listing() {
  return process_readers()->earliest_busy();
}

std::string seconds_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto frac = ms % 1000; frac != 0) {
    std::string digits = std::to_string(1000 + (frac < 0 ? -frac : frac)).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

}  // namespace tessarine::timed_read
