#include "timed_read/folder_reader.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_name.h"

namespace tessarine::timed_read {

// A request goes one way and its reply the other; they strictly alternate,
// so each channel holds at most one message. The `has_` flags mirror the two
// optionals so that either side can spin on them without the lock; they are
// set with release after the message is stored under the lock.
struct ReaderLink {
  struct Reply {
    Result<ListedFolder> listing;
    std::exception_ptr fault;  // set when the job threw
  };

  std::mutex mutex;
  std::condition_variable to_reader;
  std::condition_variable to_walker;
  std::optional<ListingJob> request;  // guarded by mutex
  std::optional<Reply> reply;         // guarded by mutex
  bool requester_closed = false;      // guarded by mutex; the handle is gone
  bool reader_closed = false;         // guarded by mutex; the reader thread ended
  std::atomic<bool> has_request{false};
  std::atomic<bool> has_reply{false};
  // Set by the walking thread when it gives the reader up (after counting it
  // in the registry); the reader thread takes it off the count as it ends.
  std::atomic<bool> abandoned{false};
};

namespace {

using Clock = std::chrono::steady_clock;

// How long each side of a hand-off spins for the other's message before it
// sleeps. Folders that list within this time cost no thread wake-up; the
// spin yields the processor, so on a busy machine it costs little.
constexpr std::chrono::microseconds kSpin{200};

class SteadyReadClock final : public ReadClock {
 public:
  Instant now() const override { return Clock::now(); }
};

// Spins, yielding, until `flag` is set or kSpin has passed; whether it is set.
bool spin_for(const std::atomic<bool>& flag) {
  if (flag.load(std::memory_order_acquire)) return true;
  const Clock::time_point until = Clock::now() + kSpin;
  do {
    std::this_thread::yield();
    if (flag.load(std::memory_order_acquire)) return true;
  } while (Clock::now() < until);
  return false;
}

// The thread-local reader of the calling walking thread.
thread_local std::optional<FolderReader> tl_reader;

// The reader thread's body: run listing jobs one request at a time until the
// handle goes away or a reply cannot be delivered.
void serve_folder_reads(std::shared_ptr<ReaderLink> link, std::shared_ptr<ReaderRegistry> registry) {
  set_thread_name("folder-reader");
  for (;;) {
    ListingJob job;
    (void)spin_for(link->has_request);
    {
      std::unique_lock lock(link->mutex);
      link->to_reader.wait(lock, [&] { return link->request || link->requester_closed; });
      if (!link->request) break;
      job = std::move(*link->request);
      link->request.reset();
      link->has_request.store(false, std::memory_order_relaxed);
    }
    ReaderLink::Reply reply;
    try {
      reply.listing = job();
    } catch (...) {
      reply.fault = std::current_exception();
    }
    job = nullptr;  // what the job captured goes now, not at the next request
    {
      std::lock_guard lock(link->mutex);
      if (link->requester_closed) break;
      link->reply = std::move(reply);
      link->has_reply.store(true, std::memory_order_release);
    }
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

void ReaderStatus::set_busy(std::string path, Clock::time_point since) {
  std::lock_guard lock(mutex_);
  busy_ = BusyListing{std::move(path), since};
}

void ReaderStatus::set_idle() {
  std::lock_guard lock(mutex_);
  busy_.reset();
}

std::optional<BusyListing> ReaderStatus::busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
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
    std::thread(serve_folder_reads, link, registry).detach();
  } catch (const std::system_error& e) {
    return fail(errno_error(e.code().value(), "cannot start a folder reader"));
  }
  registry->add(status);
  return FolderReader(std::move(link), std::move(status), std::move(registry));
}

Result<ListedFolder> run_listing_timed(const std::string& path, ListingJob job,
                                       const TimedListing& how) {
  const std::shared_ptr<ReaderRegistry>& registry =
      how.registry ? how.registry : process_readers();
  const ReadClock& clock = how.clock ? *how.clock : *steady_read_clock();

  std::optional<FolderReader>& slot = tl_reader;
  if (slot && slot->registry() != registry) slot.reset();
  if (!slot) {
    Result<FolderReader> started = start_folder_reader(registry);
    if (!started) return fail(started.error());
    slot.emplace(std::move(*started));
  }
  ReaderLink& link = slot->link();
  bool delivered = false;
  {
    std::lock_guard lock(link.mutex);
    if (!link.reader_closed) {
      link.request = std::move(job);
      link.has_request.store(true, std::memory_order_release);
      delivered = true;
    }
  }
  if (!delivered) {
    slot.reset();
    return fail(kReaderStopped, Errc::Io);
  }
  link.to_reader.notify_one();

  const Clock::time_point start = clock.now();
  slot->status().set_busy(path, start);
  const Clock::time_point deadline = start + how.time_limit;
  const std::chrono::milliseconds poll = std::max(how.poll, std::chrono::milliseconds(1));
  (void)spin_for(link.has_reply);
  for (;;) {
    std::optional<ReaderLink::Reply> reply;
    bool closed = false;
    {
      std::unique_lock lock(link.mutex);
      link.to_walker.wait_for(lock, poll, [&] { return link.reply || link.reader_closed; });
      if (link.reply) {
        reply = std::move(link.reply);
        link.reply.reset();
        link.has_reply.store(false, std::memory_order_relaxed);
      } else {
        closed = link.reader_closed;
      }
    }
    if (reply) {
      slot->status().set_idle();
      if (reply->fault) std::rethrow_exception(reply->fault);
      return std::move(reply->listing);
    }
    if (closed) {
      slot.reset();
      return fail(kReaderStopped, Errc::Io);
    }
    if (how.cancelled != nullptr && how.cancelled->load(std::memory_order_acquire)) {
      abandon(slot);
      return fail(kScanCancelled, Errc::Interrupted);
    }
    if (clock.now() >= deadline) {
      abandon(slot);
      return fail("listing the folder took longer than " + seconds_text(how.time_limit) + "s",
                  Errc::TimedOut);
    }
  }
}

Result<std::vector<fs::FolderEntry>> list_folder_timed(
    const std::shared_ptr<fs::Platform>& platform, const std::string& path,
    std::chrono::milliseconds time_limit, const std::atomic<bool>& cancelled,
    std::chrono::milliseconds poll) {
  ListingJob job = [platform, path]() -> Result<ListedFolder> {
    Result<std::vector<fs::FolderEntry>> entries = platform->list_folder(path);
    if (!entries) return fail(std::move(entries.error()));
    return ListedFolder{nullptr, fs::FolderListing{std::move(*entries), {}}};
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
