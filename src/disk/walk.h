#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "disk/scan.h"
#include "disk/walk_context.h"

// The parallel folder walk that fills the size tree.
//
// Each folder is listed (on a local disk by the walking thread itself,
// elsewhere through the walking thread's timed folder reader, and directly
// while too many readers are abandoned), its node is published at once with
// placeholder nodes for its subfolders, and then the subfolders are walked
// in parallel on the process-wide pool; a folder that changed meanwhile is
// looked for again, and the last look reads again the folders whose stamps
// moved (last_look.h). So the tree is readable, and grows, while the walk
// runs. Files are counted once however
// many hard links point at them; files under kLargeFileBytes are folded into
// their folder's totals; symbolic links are files of their own size and are
// never followed; folders on another file system are not entered.
namespace tessarine::disk {

// Walks the folder `start` names into its slot and returns how the walk of
// its top ended: its listing's error, or Cancelled; a folder below it that
// cannot be listed is marked in the tree and ends nothing. Publishes the
// root's facts for a walk of the whole root and sets scan_duration_ms; the
// caller publishes the scan's state. Called on the scan thread, which waits
// while every folder, the top one included, is walked on the pool. Each
// folder is a task that lists it and starts its subfolders' tasks without
// waiting for them, so no stack and nothing per folder grows with the
// depth: memory is linear in the number of folders however deep they lie.
// A C++ exception thrown by a listing propagates out of it, once the tasks
// have ended (run_scan turns it into ScanPanicked). The caller has told the
// scan's LinkLedger that the old nodes leave (reset, or leave()).
[[nodiscard]] Result<void> walk_tree(Scan& scan, const WalkStart& start);

// "/dev/disk<N>s<M>" (each number optionally with a leading '+', fitting in 32
// bits) gives (N, M); anything else none.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_disk_device(
    std::string_view device);

}  // namespace tessarine::disk
