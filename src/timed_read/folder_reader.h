#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/platform.h"

// Folder listings under a deadline. A listing can take arbitrarily long (a
// hung network share, a stuck user-space file system), so each walking thread
// lists such folders through a reader thread of its own and waits for the answer at most until a deadline,
// looking at a cancel switch in between. A reader that overruns is abandoned:
// it finishes its one stuck listing on its own and then ends, and the walking
// thread starts a new reader for its next listing.
//
// A walking thread may hand its reader several folders at once (siblings it
// is about to walk): the reader lists them one after another and answers
// once, so a walk of many small folders does not pay two thread wake-ups per
// folder. The deadline applies to each folder of such a batch from the
// moment the reader starts it.
//
// Folders on a local disk are listed on the walking thread itself
// (run_listing_here): there a hand-off to the reader and back costs more
// than the listing, and a listing that does not return is a failing disk,
// not a server that went away.
namespace tessarine::timed_read {

// How often a waiting listing looks at the cancel switch.
inline constexpr std::chrono::milliseconds kCancelPoll{100};
// While this many abandoned readers are still alive, callers list folders
// directly instead of starting more threads (see ReaderRegistry::abandoned).
inline constexpr std::uint64_t kMaxAbandonedReaders = 64;

// Error messages of the timed listings.
inline constexpr const char* kReaderStopped = "the folder reader stopped";
inline constexpr const char* kScanCancelled = "scan cancelled";

// Where the timed listings read the time for their deadlines: the steady
// clock in the application, a clock moved by hand in tests (so a deadline
// passes when the test says, not when a loaded machine happens to be slow).
// Instants share the steady clock's epoch.
class ReadClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~ReadClock() = default;
  [[nodiscard]] virtual Instant now() const = 0;
};

// std::chrono::steady_clock. Shared, never null.
[[nodiscard]] std::shared_ptr<const ReadClock> steady_read_clock();

// One listing in progress: the folder and when the walking thread asked.
struct BusyListing {
  std::string path;
  std::chrono::steady_clock::time_point since;
};

// A folder's path, written out only when someone asks (the progress watcher,
// a few times a second at most): a walk knows its folders by their parents
// and names, and writing out the path of each would cost time and memory in
// proportion to its depth.
class LazyPath {
 public:
  [[nodiscard]] virtual std::string text() const = 0;

 protected:
  ~LazyPath() = default;
};

// The path of a listing handed to a reader, for its status: written out
// only when asked. Shared, since an abandoned reader may outlive the walk's
// records of the folders above the one it lists; a path already written out
// converts to one.
class ListingPath {
 public:
  ListingPath(std::string text);                      // NOLINT(google-explicit-constructor)
  ListingPath(const char* text) : ListingPath(std::string(text)) {}  // NOLINT(google-explicit-constructor)
  ListingPath(std::shared_ptr<const LazyPath> path);  // NOLINT(google-explicit-constructor)
  [[nodiscard]] std::string text() const { return path_->text(); }

 private:
  std::shared_ptr<const LazyPath> path_;  // never null
};

// What a reader is doing: idle, or busy with one listing. Written by the
// walking thread that owns the reader, read by anyone through the registry.
// A status is used one way only: by a reader thread, with paths written
// out, or by a walking thread for its own listings, with lazy paths (whose
// marking takes no lock, since it comes with every folder).
class ReaderStatus {
 public:
  void set_busy(ListingPath path, std::chrono::steady_clock::time_point since);
  // Busy with the folder at `path`, which must stay valid until set_idle:
  // for listings on the walking thread itself.
  // Inline: it comes with every folder such a thread lists.
  void set_busy(const LazyPath& path, std::chrono::steady_clock::time_point since) {
    // Ordered before the path by its release.
    lazy_since_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
    lazy_.store(&path, std::memory_order_release);
  }
  // Waits for a reader of a lazy path (busy()) to be done with it.
  void set_idle();
  // Writes out a lazy path, holding off its set_idle meanwhile.
  [[nodiscard]] std::optional<BusyListing> busy() const;

 private:
  struct Busy {
    ListingPath path;
    std::chrono::steady_clock::time_point since;
  };
  mutable std::mutex mutex_;
  std::optional<Busy> busy_;  // guarded by mutex_
  // The lazy path, and since when: written by the owning thread only, and
  // read by busy() while it counts itself in lazy_readers_, for which
  // set_idle waits once it has taken the path away (sequentially
  // consistent, so that one of the two sees the other).
  std::atomic<const LazyPath*> lazy_{nullptr};
  std::atomic<std::chrono::steady_clock::rep> lazy_since_{0};
  mutable std::atomic<std::uint32_t> lazy_readers_{0};
};

// The readers started for one owner: the count of those abandoned whose
// thread has not ended, and the statuses of the live ones. The application
// uses one for the process (process_readers()); tests make their own, so
// what they assert does not depend on what other tests in the process left
// behind. Shared: a reader keeps its registry alive until its thread ends.
class ReaderRegistry {
 public:
  // Readers abandoned whose thread has not ended yet. Relaxed; nothing else
  // is ordered by it.
  [[nodiscard]] std::atomic<std::uint64_t>& abandoned() { return abandoned_; }
  // The busy listing that started earliest among the live readers, or none.
  // Safe from any thread; takes the registry's lock and each status's lock
  // briefly.
  [[nodiscard]] std::optional<BusyListing> earliest_busy() const;
  // Adds a live reader's status (held weakly; expired ones are dropped).
  void add(const std::shared_ptr<ReaderStatus>& status);

 private:
  std::atomic<std::uint64_t> abandoned_{0};
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<ReaderStatus>> statuses_;  // guarded by mutex_
};

// The registry of the application's walks.
[[nodiscard]] const std::shared_ptr<ReaderRegistry>& process_readers();

// What a reader lists for a walk: the folder it opened (for opening its
// subfolders) and its entries. A walk's job keeps in `listing` only the
// entries it needs one by one and sums the plain small files as it reads,
// so that a folder of a million files costs no memory per file.
struct ListedFolder {
  // Provided, so that a listing made in place (`Result<ListedFolder>` with
  // `std::in_place`, once a folder) sets its members alone rather than
  // zeroing the whole record first.
  ListedFolder() {}  // NOLINT(modernize-use-equals-default)

  std::shared_ptr<fs::OpenFolder> folder;
  fs::FolderListing listing;
  std::uint64_t entry_count = 0;   // entries read, kept or summed (not those that failed)
  std::uint64_t summed_files = 0;  // files summed instead of kept
  std::uint64_t summed_bytes = 0;  // their bytes
  // Where the walk keeps what its listings name (disk/kept_listing.h, on
  // views whose identities may repeat), the sum of each summed file's mark
  // (disk::other_name_mark); 0 elsewhere.
  std::uint64_t other_names = 0;
  std::optional<Error> read_error;  // reading failed after these entries
  std::chrono::microseconds took{0};  // wall time of the listing, as the job measured it
  // The folder's own size as the folder opened tells it, when the job was
  // asked for it (its entry in its parent's listing had none) and the
  // platform could say.
  std::optional<std::uint64_t> own_size;
  // The folder's change stamp (fs::FolderEntry::change_stamp) as the folder
  // opened told it before its entries were read (or its entry in its
  // parent's listing, read before it was opened); 0 when unknown, or when
  // the listing met one folder under two names and the folder is to be
  // looked at again.
  std::uint64_t change_stamp = 0;
  // Whether the folders among the entries, as they were read, all have
  // identities (device and inode) of their own, so that no two of them can
  // be one folder under two names; false when not known.
  bool folders_distinct = false;
  // The name the folder was found under when it had been renamed since its
  // parent's listing; none when it was opened under the listed one.
  std::optional<std::string> found_name;
  // The folder's identity (fs::Platform::folder_facts: device, index and
  // mount id) as the folder opened told it, where it has one and the
  // listing was of the walk's top, so that a walk knows its top by what it
  // listed even when no subfolder keeps the folder open (`folder` then
  // empty).
  std::optional<fs::FolderEntry> opened_identity;
};

// The work of one listing, run on the reader thread. It must own (or share)
// everything it uses: an abandoned reader runs it to its end after the caller
// has gone on.
using ListingJob = std::function<Result<ListedFolder>()>;

struct ReaderLink;  // the two channels between a walking thread and its reader

// One folder of a batch: its path (for the status and messages) and its job.
struct BatchListing {
  ListingPath path;
  ListingJob job;
};

// A reader ends a batch early once the listings it holds have this many
// entries kept in all; the rest of the batch goes in a later hand-off, after
// the caller has dealt with these, so a batch of huge folders is not held in
// memory at once.
inline constexpr std::size_t kBatchEntries = 100'000;

// The walking thread's handle on its reader thread. Move-only. Dropping it
// closes the request channel: the reader ends after its current listing, and
// its status leaves the registry.
class FolderReader {
 public:
  FolderReader(std::shared_ptr<ReaderLink> link, std::shared_ptr<ReaderStatus> status,
               std::shared_ptr<ReaderRegistry> registry);
  FolderReader(FolderReader&&) noexcept;
  FolderReader& operator=(FolderReader&&) noexcept;
  ~FolderReader();

  [[nodiscard]] ReaderLink& link() const { return *link_; }
  [[nodiscard]] ReaderStatus& status() const { return *status_; }
  [[nodiscard]] const std::shared_ptr<ReaderRegistry>& registry() const { return registry_; }

 private:
  void close();

  std::shared_ptr<ReaderLink> link_;
  std::shared_ptr<ReaderStatus> status_;  // the registry holds it weakly
  std::shared_ptr<ReaderRegistry> registry_;
};

// Starts a reader thread named "folder-reader" and registers its status in
// `registry`. Fails with the system's error when the thread cannot be
// started.
//
// The thread is detached, not joined: the reason it exists is a listing that
// may be stuck in the kernel (a hung network file system, a dying disk) for
// as long as the kernel likes, and no thread can be made to return from such
// a call. A joining owner would hang with it. Instead the thread owns all it
// touches (the channels, its status, its registry, the job and what the job
// captured), ends on its own once its listing returns and its handle is gone,
// and is counted in ReaderRegistry::abandoned() until then.
[[nodiscard]] Result<FolderReader> start_folder_reader(std::shared_ptr<ReaderRegistry> registry);

// How one timed listing waits.
struct TimedListing {
  std::chrono::milliseconds time_limit{20'000};
  const std::atomic<bool>* cancelled = nullptr;  // must outlive the call
  std::chrono::milliseconds poll = kCancelPoll;
  std::shared_ptr<ReaderRegistry> registry;  // null: process_readers()
  std::shared_ptr<const ReadClock> clock;    // null: steady_read_clock()
};

// Runs `job` (the listing of `path`) on the calling thread's reader, started
// on first use and kept in a thread-local slot, so pool threads reuse theirs
// across folders and scans (a reader of another registry is replaced). Waits
// for the answer in steps of at most `poll`:
// - the answer arrives: the job's result; a C++ exception thrown by the job
//   on the reader thread is rethrown here;
// - `cancelled` is set: the reader is abandoned; error "scan cancelled",
//   code Interrupted;
// - `time_limit` has passed on `clock`: the reader is abandoned; error
//   "listing the folder took longer than <seconds>s" (20 s reads "20"),
//   code TimedOut;
// - the reader thread is gone: error "the folder reader stopped", code Io;
// - no reader could be started: the system's error.
// Callers check the registry's abandoned() against kMaxAbandonedReaders first
// and run the listing directly when the limit is reached.
[[nodiscard]] Result<ListedFolder> run_listing_timed(ListingPath path, ListingJob job,
                                                     const TimedListing& how);

// Runs the jobs of `batch` in order on the calling thread's reader, in one
// hand-off, under the same rules as run_listing_timed, each folder's deadline
// counted from when the reader starts it. Answers the results of a leading
// part of the batch, in order, at least one when the batch is not empty:
// all of it, or what was listed before the reader stopped early (see
// kBatchEntries), or what was listed before a folder overran (that folder's
// result is then the time-out) or the scan was cancelled (the current
// folder's result is then "scan cancelled"). The caller hands the rest over
// again. A job that throws ends the batch; the exception is rethrown here.
[[nodiscard]] std::vector<Result<ListedFolder>> run_listings_timed(
    std::vector<BatchListing> batch, const TimedListing& how);

// Platform::list_folder(path) through run_listing_timed with the process's
// registry and the steady clock.
[[nodiscard]] Result<std::vector<fs::FolderEntry>> list_folder_timed(
    const std::shared_ptr<fs::Platform>& platform, const std::string& path,
    std::chrono::milliseconds time_limit, const std::atomic<bool>& cancelled,
    std::chrono::milliseconds poll = kCancelPoll);

// A listing on the calling thread itself, without a deadline: for folders
// that list promptly (a local disk) or while too many readers are
// abandoned. While it lives the listing of `path` shows in `registry` as
// this thread's busy one, as a reader's does, so that a slow scan is still
// reported where it is; `path` must outlive it. One per thread at a time.
class ListingHere {
 public:
  // Inline, as it comes with every folder.
  ListingHere(const LazyPath& path, const std::shared_ptr<ReaderRegistry>& registry,
              const ReadClock& clock)
      : status_(status_here(registry)), since_(clock.now()) {
    status_.set_busy(path, since_);
  }
  ~ListingHere() { status_.set_idle(); }
  ListingHere(const ListingHere&) = delete;
  ListingHere& operator=(const ListingHere&) = delete;

  // When the listing began, as the status shows it (read from the clock
  // given), so that the listing need not read the time again.
  [[nodiscard]] ReadClock::Instant since() const { return since_; }

 private:
  // This thread's status in `registry` (made the first time it lists for
  // that registry).
  static ReaderStatus& status_here(const std::shared_ptr<ReaderRegistry>& registry);

  ReaderStatus& status_;
  ReadClock::Instant since_;
};

// Runs `job` (the listing of `path`) on the calling thread itself, as
// ListingHere says. A C++ exception thrown by the job propagates.
[[nodiscard]] Result<ListedFolder> run_listing_here(const LazyPath& path, const ListingJob& job,
                                                    const std::shared_ptr<ReaderRegistry>& registry,
                                                    const ReadClock& clock);

// process_readers()->abandoned().
[[nodiscard]] std::atomic<std::uint64_t>& abandoned_readers();

// process_readers()->earliest_busy().
[[nodiscard]] std::optional<BusyListing> earliest_busy_listing();

// "20" for 20 s, "0.05" for 50 ms: seconds without a trailing ".0".
[[nodiscard]] std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace tessarine::timed_read
