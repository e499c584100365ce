#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/drive_info.h"
#include "api/measurement.h"
#include "base/thread_owner.h"
#include "fs/disks.h"
#include "fs/platform.h"

// The side threads that every scan start runs besides the walk:
// `tessarine-drive-metadata` (the drive facts of the scanned path; at most one
// in the whole process) and `tessarine-storage` (the space of the scanned
// volume). Both publish into once-filled cells and never report failure.
// Their queries cannot be interrupted, so they do not look at a stop request;
// they are short unless a mount hangs (see ThreadOwner::stop_and_join).
namespace tessarine::api {

// The disk information service; fs::list_disks in the application, a fake in
// tests.
using DiskSource = std::function<std::vector<fs::Disk>()>;

// The drive facts of `path`. Starts at: capacity absent, `folder`, `unknown`,
// removable and file system absent. The volume whose path is the longest
// leading run of components of `path` gives the capacity and the target kind
// (`volume` when the path is that volume's path); the disk whose mount point
// is the longest such run then overrides them and adds the drive kind,
// removable and file system (a total of 0 counts as absent). Among equally
// long matches the later one wins.
[[nodiscard]] DriveInfo volume_of_path(const std::string& path,
                                       const std::vector<fs::Volume>& volumes,
                                       const std::vector<fs::Disk>& disks);

// Process-wide: true while a drive-metadata thread runs.
[[nodiscard]] std::atomic<bool>& drive_metadata_running();

// A new measurement context for `path` (default measurements, empty samples,
// not finalized). Unless a drive-metadata thread is already running anywhere
// in the process, starts one, held by `owner`, that fills the context's job
// with volume_of_path(path, platform volumes, disks()). When one is running,
// or the thread cannot be started, the job stays unfilled for good.
[[nodiscard]] MeasurementContext start_drive_metadata(ThreadOwner& owner, const std::string& path,
                                                      std::shared_ptr<fs::Platform> platform,
                                                      DiskSource disks);

// Starts the thread, held by `owner`, that fills the returned job with the
// platform's volume_storage(path); when the thread cannot be started the job
// is filled at once with no storage.
[[nodiscard]] std::shared_ptr<StorageJob> start_storage_measurement(
    ThreadOwner& owner, const std::string& path, std::shared_ptr<fs::Platform> platform);

}  // namespace tessarine::api
