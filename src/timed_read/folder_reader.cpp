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
// so each channel holds at most one message.
struct ReaderLink {
  struct Request {
    std::string path;
    std::shared_ptr<fs::Platform> platform;
  };
  struct Reply {
    Result<std::vector<fs::FolderEntry>> listing;
    std::exception_ptr fault;  // set when the listing threw
  };

  std::mutex mutex;
  std::condition_variable to_reader;
  std::condition_variable to_walker;
  std::optional<Request> request;  // guarded by mutex
  std::optional<Reply> reply;      // guarded by mutex
  bool requester_closed = false;   // guarded by mutex; the handle is gone
  bool reader_closed = false;      // guarded by mutex; the reader thread ended
};

namespace {

using Clock = std::chrono::steady_clock;

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<ReaderStatus>> statuses;  // guarded by mutex
};

Registry& registry() {
  static Registry r;
  return r;
}

void register_status(const std::shared_ptr<ReaderStatus>& status) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.statuses, [](const auto& weak) { return weak.expired(); });
  r.statuses.push_back(status);
}

// The thread-local reader of the calling walking thread.
thread_local std::optional<FolderReader> tl_reader;

// The reader thread's body: list folders one request at a time until the
// handle goes away or a reply cannot be delivered.
void serve_folder_reads(std::shared_ptr<ReaderLink> link,
                        std::shared_ptr<std::atomic<bool>> abandoned) {
  set_thread_name("folder-reader");
  for (;;) {
    ReaderLink::Request request;
    {
      std::unique_lock lock(link->mutex);
      link->to_reader.wait(lock, [&] { return link->request || link->requester_closed; });
      if (!link->request) break;
      request = std::move(*link->request);
      link->request.reset();
    }
    ReaderLink::Reply reply;
    try {
      reply.listing = request.platform->list_folder(request.path);
    } catch (...) {
      reply.fault = std::current_exception();
    }
    {
      std::lock_guard lock(link->mutex);
      if (link->requester_closed) break;
      link->reply = std::move(reply);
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
  if (abandoned->load(std::memory_order_acquire)) {
    abandoned_readers().fetch_sub(1, std::memory_order_relaxed);
  }
}

void abandon(std::optional<FolderReader>& slot) {
  FolderReader reader = std::move(*slot);
  slot.reset();
  abandoned_readers().fetch_add(1, std::memory_order_relaxed);
  reader.abandoned().store(true, std::memory_order_release);
  // Dropping `reader` closes its request channel and releases its status.
}

}  // namespace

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

FolderReader::FolderReader(std::shared_ptr<ReaderLink> link,
                           std::shared_ptr<std::atomic<bool>> abandoned,
                           std::shared_ptr<ReaderStatus> status)
    : link_(std::move(link)), abandoned_(std::move(abandoned)), status_(std::move(status)) {}

FolderReader::FolderReader(FolderReader&& other) noexcept = default;

FolderReader& FolderReader::operator=(FolderReader&& other) noexcept {
  if (this != &other) {
    close();
    link_ = std::move(other.link_);
    abandoned_ = std::move(other.abandoned_);
    status_ = std::move(other.status_);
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

Result<FolderReader> start_folder_reader() {
  auto link = std::make_shared<ReaderLink>();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto status = std::make_shared<ReaderStatus>();
  try {
    std::thread(serve_folder_reads, link, abandoned).detach();
  } catch (const std::system_error& e) {
    return fail(errno_error(e.code().value(), "cannot start a folder reader"));
  }
  register_status(status);
  return FolderReader(std::move(link), std::move(abandoned), std::move(status));
}

Result<std::vector<fs::FolderEntry>> list_folder_timed(
    const std::shared_ptr<fs::Platform>& platform, const std::string& path,
    std::chrono::milliseconds time_limit, const std::atomic<bool>& cancelled,
    std::chrono::milliseconds poll) {
  std::optional<FolderReader>& slot = tl_reader;
  if (!slot) {
    Result<FolderReader> started = start_folder_reader();
    if (!started) return fail(started.error());
    slot.emplace(std::move(*started));
  }
  ReaderLink& link = slot->link();
  bool delivered = false;
  {
    std::lock_guard lock(link.mutex);
    if (!link.reader_closed) {
      link.request = ReaderLink::Request{path, platform};
      delivered = true;
    }
  }
  if (!delivered) {
    slot.reset();
    return fail(kReaderStopped, Errc::Io);
  }
  link.to_reader.notify_one();

  const Clock::time_point start = Clock::now();
  slot->status().set_busy(path, start);
  const Clock::time_point deadline = start + time_limit;
  poll = std::max(poll, std::chrono::milliseconds(1));
  for (;;) {
    std::optional<ReaderLink::Reply> reply;
    bool closed = false;
    {
      std::unique_lock lock(link.mutex);
      const Clock::time_point wake = std::min(deadline, Clock::now() + poll);
      link.to_walker.wait_until(lock, wake, [&] { return link.reply || link.reader_closed; });
      if (link.reply) {
        reply = std::move(link.reply);
        link.reply.reset();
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
    if (cancelled.load(std::memory_order_acquire)) {
      abandon(slot);
      return fail(kScanCancelled, Errc::Interrupted);
    }
    if (Clock::now() >= deadline) {
      abandon(slot);
      return fail("listing the folder took longer than " + seconds_text(time_limit) + "s",
                  Errc::TimedOut);
    }
  }
}

std::atomic<std::uint64_t>& abandoned_readers() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

std::optional<BusyListing> earliest_busy_listing() {
  std::vector<std::shared_ptr<ReaderStatus>> live;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    live.reserve(r.statuses.size());
    for (const auto& weak : r.statuses) {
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
