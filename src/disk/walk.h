#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "disk/scan.h"
#include "fs/platform.h"
#include "timed_read/folder_reader.h"

// The parallel folder walk that fills the size tree.
//
// Each folder is listed once (on a local disk by the walking thread itself,
// elsewhere through the walking thread's timed folder reader, and directly
// while too many readers are abandoned), its node is
// published at once with placeholder nodes for its subfolders, and then the
// subfolders are walked in parallel on the process-wide pool. So the tree is
// readable, and grows, while the walk runs. Files are counted once however
// many hard links point at them; files under kLargeFileBytes are folded into
// their folder's totals; symbolic links are files of their own size and are
// never followed; folders on another file system are not entered.
namespace tessarine::disk {

// Files whose listing reports no link count go through bitmaps instead of the
// set: one bit per inode, 8 KiB per 65,536 consecutive inodes of a device.
struct BitmapKey {
  std::uint64_t device = 0;
  std::uint32_t chunk = 0;  // inode >> 16, truncated to 32 bits
  friend bool operator==(const BitmapKey&, const BitmapKey&) = default;
};
struct BitmapKeyHash {
  std::size_t operator()(const BitmapKey& key) const noexcept;
};
inline constexpr std::size_t kBitmapWords = 65'536 / 64;

// What one walk shares between its folder tasks. Built by walk_tree; the
// references point into the Scan, which outlives the walk.
struct WalkContext {
  // Devices that belong to this walk: a folder entry with an identity on
  // another device is not entered (unless premeasured). Empty: no such test.
  std::vector<std::uint64_t> devices;
  // Folders that are not listed at all (exact path text).
  std::vector<std::string> skip;
  // Folders on other devices whose size is already known.
  std::vector<std::pair<std::string, std::uint64_t>> premeasured;
  // How timed listings wait: the scan's deadline, cancel switch, readers'
  // registry and clock.
  timed_read::TimedListing timed;
  // Whether the walk's volume lists promptly (Platform::lists_promptly), so
  // that each walking thread lists its folders itself: a hand-off to a reader
  // thread and back costs more than listing a small folder on a local disk.
  bool lists_promptly = false;
  std::shared_ptr<fs::Platform> platform;
  const std::atomic<bool>& cancelled;
  std::atomic<std::uint64_t>& scanned_bytes;
  WalkCounters& measurements;

  // Files with a link count above 1 that the tree counts, kept by the scan
  // between walks (see CountedLinks); `walk` numbers this walk in it and
  // `path` is the folder it walks. Locked once per folder.
  CountedLinks& linked_files;
  std::uint64_t walk = 0;
  std::string path;
  // Files with an unreported link count already counted in this walk.
  // Locked once per folder.
  std::mutex link_bitmaps_mutex;
  std::unordered_map<BitmapKey, std::unique_ptr<std::uint64_t[]>, BitmapKeyHash>
      link_bitmaps;  // guarded by link_bitmaps_mutex

  WalkContext(std::shared_ptr<fs::Platform> platform, const std::atomic<bool>& cancelled,
              std::atomic<std::uint64_t>& scanned_bytes, WalkCounters& measurements,
              CountedLinks& linked_files);
};

// Walks `path` into `slot` and publishes the scan's final state by
// compare-and-swap from `building` (a state changed meanwhile is left alone):
// success gives Complete; a failure gives Error with it when `path` is the
// scan's root, and for a subtree Complete when the failure is access denied,
// else Error. A subtree that no longer exists is also taken out of the tree.
// Sets scan_duration_ms. Called on the scan thread, which waits while every
// folder, the top one included, is walked on the pool (whose threads have
// deep stacks). A C++ exception thrown by a listing propagates out of it
// (run_scan turns it into ScanPanicked).
void walk_tree(Scan& scan, const std::string& path, NodeSlot& slot, const StatePtr& building);

// Opens the folder `path` (following links), lists it, replaces the node in
// `slot` (its current node is the placeholder whose name, inode and
// was_unreadable carry over), then walks its subfolders in parallel and
// returns when all have ended. Each subfolder is opened relative to its
// parent's open folder and must be the folder the parent's listing saw;
// one that vanished or changed meanwhile is left out of the tree (logged).
// A folder whose entries cannot be measured for lack of permission counts as
// unreadable. Fails with "scan cancelled" (code Cancelled), or with the
// listing's error after publishing the folder as an unreadable node.
[[nodiscard]] Result<void> scan_folder(WalkContext& context, NodeSlot& slot,
                                       const std::string& path);

// The process-wide pool that runs walks. configure_walk_pool sets its thread
// count before first use (default: one per logical processor; 0 keeps the
// default); later calls have no effect. Its threads have stacks large enough
// for trees thousands of folders deep.
void configure_walk_pool(std::size_t threads);
// Number of threads that run the walk.
[[nodiscard]] std::size_t walk_pool_threads();

// "/dev/disk<N>s<M>" (each number optionally with a leading '+', fitting in 32
// bits) gives (N, M); anything else none.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_disk_device(
    std::string_view device);

}  // namespace tessarine::disk
