#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/platform.h"

// Folder listings under a deadline. A listing can take arbitrarily long (a
// hung network share, a dying disk), so each walking thread lists through a
// reader thread of its own and waits for the answer at most until a deadline,
// looking at a cancel switch in between. A reader that overruns is abandoned:
// it finishes its one stuck listing on its own and then ends, and the walking
// thread starts a new reader for its next listing.
namespace tessarine::timed_read {

// How often a waiting listing looks at the cancel switch.
inline constexpr std::chrono::milliseconds kCancelPoll{100};
// While this many abandoned readers are still alive, callers list folders
// directly instead of starting more threads (see abandoned_readers()).
inline constexpr std::uint64_t kMaxAbandonedReaders = 64;

// Error messages of list_folder_timed.
inline constexpr const char* kReaderStopped = "the folder reader stopped";
inline constexpr const char* kScanCancelled = "scan cancelled";

// One listing in progress: the folder and when the walking thread asked.
struct BusyListing {
  std::string path;
  std::chrono::steady_clock::time_point since;
};

// What a reader is doing: idle, or busy with one listing. Written by the
// walking thread that owns the reader, read by anyone through the registry.
class ReaderStatus {
 public:
  void set_busy(std::string path, std::chrono::steady_clock::time_point since);
  void set_idle();
  [[nodiscard]] std::optional<BusyListing> busy() const;

 private:
  mutable std::mutex mutex_;
  std::optional<BusyListing> busy_;  // guarded by mutex_
};

struct ReaderLink;  // the two channels between a walking thread and its reader

// The walking thread's handle on its reader thread. Move-only. Dropping it
// closes the request channel: the reader ends after its current listing, and
// its status leaves the registry.
class FolderReader {
 public:
  FolderReader(std::shared_ptr<ReaderLink> link, std::shared_ptr<std::atomic<bool>> abandoned,
               std::shared_ptr<ReaderStatus> status);
  FolderReader(FolderReader&&) noexcept;
  FolderReader& operator=(FolderReader&&) noexcept;
  ~FolderReader();

  [[nodiscard]] ReaderLink& link() const { return *link_; }
  [[nodiscard]] std::atomic<bool>& abandoned() const { return *abandoned_; }
  [[nodiscard]] ReaderStatus& status() const { return *status_; }

 private:
  void close();

  std::shared_ptr<ReaderLink> link_;
  std::shared_ptr<std::atomic<bool>> abandoned_;  // shared with the reader thread
  std::shared_ptr<ReaderStatus> status_;          // the registry holds it weakly
};

// Starts a detached reader thread named "folder-reader" and registers its
// status. Fails with the system's error when the thread cannot be started.
[[nodiscard]] Result<FolderReader> start_folder_reader();

// Lists `path` through the calling thread's reader (started on first use and
// kept in a thread-local slot, so pool threads reuse theirs across folders and
// scans). Waits for the answer in steps of at most `poll`:
// - the answer arrives: the listing's result; a C++ exception thrown by the
//   listing on the reader thread is rethrown here;
// - `cancelled` is set: the reader is abandoned; error "scan cancelled",
//   code Interrupted;
// - `time_limit` has passed: the reader is abandoned; error "listing the
//   folder took longer than <seconds>s" (20 s reads "20"), code TimedOut;
// - the reader thread is gone: error "the folder reader stopped", code Io;
// - no reader could be started: the system's error.
// Callers check abandoned_readers() against kMaxAbandonedReaders first and
// call Platform::list_folder directly when the limit is reached.
[[nodiscard]] Result<std::vector<fs::FolderEntry>> list_folder_timed(
    const std::shared_ptr<fs::Platform>& platform, const std::string& path,
    std::chrono::milliseconds time_limit, const std::atomic<bool>& cancelled,
    std::chrono::milliseconds poll = kCancelPoll);

// Process-wide: readers abandoned whose thread has not ended yet. Relaxed;
// nothing else is ordered by it.
[[nodiscard]] std::atomic<std::uint64_t>& abandoned_readers();

// Process-wide: the busy listing that started earliest among all live
// readers, or none when no reader is busy. Safe from any thread; takes the
// registry's lock and each status's lock briefly.
[[nodiscard]] std::optional<BusyListing> earliest_busy_listing();

// "20" for 20 s, "0.05" for 50 ms: seconds without a trailing ".0".
[[nodiscard]] std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace tessarine::timed_read
