/*
 * Gathers facts about the volume of a scanned path on side threads, so that the scan start does
 * not wait for the queries. Both start functions create a shared cell, give one reference to the
 * thread and return another to the caller, who reads the result later through the cell. A
 * process-wide flag admits one drive-metadata thread at a time, and whoever claims it must see
 * that it is cleared again. The storage thread has no such limit and fills its cell even when the
 * query fails. The remaining functions match a path to its volume and disk, and name the kinds for
 * JSON.
 */
#include "api/drive_metadata.h"

#include <exception>
#include <stop_token>

#include "base/log.h"
#include "base/panic.h"
#include "fs/path.h"

namespace tessarine::api {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::api";

// Clears drive_metadata_running when the thread body ends, also by a fault.
struct RunningGuard {
  // The release store pairs with the acquiring exchange in start_drive_metadata, so the next
  // claimant sees what this thread did before it let go.
  ~RunningGuard() { drive_metadata_running().store(false, std::memory_order_release); }
};

void read_drive_metadata(const std::string& path, const std::shared_ptr<fs::Platform>& platform,
                         const DiskSource& disks, DriveMetadataJob& job) {
  // Declared before the try block, so the flag falls after the job is filled or the fault is
  // reported, whichever way the body ends.
  RunningGuard guard;
  try {
    const std::vector<fs::Volume> volumes = platform->volumes();
    // Calling an empty std::function would throw, so a missing disk source counts as an empty
    // list. The facts then come from the volumes alone, and the drive kind stays Unknown.
    const std::vector<fs::Disk> disk_list = disks ? disks() : std::vector<fs::Disk>{};
    job.fill(volume_of_path(path, volumes, disk_list));
  } catch (...) {
    // A fault of the program: the job stays unfilled, and it is reported
    // like a panic.
    const std::exception_ptr fault = std::current_exception();
    log::warn(kLogTarget, "reading the drive facts failed",
              {{"path", path}, {"error", panicking::payload_text(fault).value_or("unknown")}});
    panicking::report_caught(fault);
  }
}

}  // namespace

std::string_view drive_kind_value(DriveKind kind) {
  // Without a default label the compiler can warn when a new enumerator has no case. The return
  // after the switch serves Unknown and values outside the enumerators.
  switch (kind) {
    case DriveKind::Ssd:
      return "ssd";
    case DriveKind::Hdd:
      return "hdd";
    case DriveKind::Unknown:
      break;
  }
  return "unknown";
}

std::string_view target_kind_value(TargetKind kind) {
  switch (kind) {
    case TargetKind::Volume:
      return "volume";
    case TargetKind::Folder:
      return "folder";
    case TargetKind::Unknown:
      break;
  }
  return "unknown";
}

std::string_view file_system_kind_value(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::Ntfs:
      return "ntfs";
    case FileSystemKind::Refs:
      return "refs";
    case FileSystemKind::Fat:
      return "fat";
    case FileSystemKind::Exfat:
      return "exfat";
    case FileSystemKind::Apfs:
      return "apfs";
    case FileSystemKind::Hfs:
      return "hfs";
    case FileSystemKind::Ext:
      return "ext";
    case FileSystemKind::Btrfs:
      return "btrfs";
    case FileSystemKind::Xfs:
      return "xfs";
    case FileSystemKind::Network:
      return "network";
    case FileSystemKind::Other:
      break;
  }
  return "other";
}

DriveInfo volume_of_path(const std::string& path, const std::vector<fs::Volume>& volumes,
                         const std::vector<fs::Disk>& disks) {
  DriveInfo info;

  const fs::Volume* volume = nullptr;
  std::size_t volume_depth = 0;
  for (const fs::Volume& v : volumes) {
    if (!fs::path::lies_inside(path, v.path)) continue;
    const std::size_t depth = fs::path::components(v.path).size();
    // The deepest match wins: for /data/x with volumes / and /data, both contain the path, and
    // /data has more components. The pointer refers into the caller's vector, which must stay
    // unchanged while it is used.
    if (volume == nullptr || depth >= volume_depth) {
      volume = &v;
      volume_depth = depth;
    }
  }
  if (volume != nullptr) {
    info.volume_capacity_bytes = volume->total_bytes;
    info.target_kind =
        fs::path::equal(path, volume->path) ? TargetKind::Volume : TargetKind::Folder;
  }

  const fs::Disk* disk = nullptr;
  std::size_t disk_depth = 0;
  for (const fs::Disk& d : disks) {
    if (!fs::path::lies_inside(path, d.mount_point)) continue;
    const std::size_t depth = fs::path::components(d.mount_point).size();
    if (disk == nullptr || depth >= disk_depth) {
      disk = &d;
      disk_depth = depth;
    }
  }
  if (disk != nullptr) {
    info.drive_kind = disk->kind;
    info.removable = disk->removable;
    info.file_system = fs::file_system_kind_of(disk->file_system);
    // Replaces the capacity from the volume pass even when the disk has none: a volume total of
    // 500 with a disk total of 0 ends as absent, and with a disk total of 400 as 400.
    info.volume_capacity_bytes =
        disk->total_bytes == 0 ? std::nullopt : std::optional<std::uint64_t>(disk->total_bytes);
    // Decided anew against the mount point, so a path that equals a volume's path becomes Folder
    // when the matched disk is mounted higher up.
    info.target_kind =
        fs::path::equal(path, disk->mount_point) ? TargetKind::Volume : TargetKind::Folder;
  }
  return info;
}

std::atomic<bool>& drive_metadata_running() {
  // A function-local static, set up on first use and shared by all callers in the process.
  static std::atomic<bool> running{false};
  return running;
}

MeasurementContext start_drive_metadata(ThreadOwner& owner, const std::string& path,
                                        std::shared_ptr<fs::Platform> platform, DiskSource disks) {
  auto job = std::make_shared<DriveMetadataJob>();
  bool expected = false;
  // Tests and claims the flag in one step, so of two scans starting together just one gets the
  // thread; the other returns a context whose job stays empty. The strong form matters: the weak
  // one may fail while the flag is free, and the facts would be lost for this scan.
  if (drive_metadata_running().compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    // The thread holds its own copy of the path and its own references to platform and job, so it
    // can finish after the context has been dropped.
    Result<void> started =
        owner.start("tessarine-drive-metadata",
                    [path, platform = std::move(platform), disks = std::move(disks),
                     job](std::stop_token) { read_drive_metadata(path, platform, disks, *job); });
    if (!started) {
      // Without a thread there is no RunningGuard, so the claim is undone here. Otherwise the flag
      // would stay set and later scans would get no drive facts.
      drive_metadata_running().store(false, std::memory_order_release);
      log::warn(kLogTarget, "couldn't start the drive-metadata thread",
                {{"error", started.error().chain()}});
    }
  }
  MeasurementContext context;
  context.path = path;
  context.drive_metadata = std::move(job);
  context.samples = std::make_shared<ProgressSamples>();
  return context;
}

std::shared_ptr<StorageJob> start_storage_measurement(ThreadOwner& owner, const std::string& path,
                                                      std::shared_ptr<fs::Platform> platform) {
  auto job = std::make_shared<StorageJob>();
  Result<void> started = owner.start(
      "tessarine-storage", [path, platform = std::move(platform), job](std::stop_token) {
        // Lives outside the try block, so after a fault it is still empty and the fill below runs
        // with no storage.
        std::optional<fs::VolumeStorage> storage;
        try {
          storage = platform->volume_storage(path);
        } catch (...) {
          // A fault of the program: no storage, reported like a panic.
          const std::exception_ptr fault = std::current_exception();
          log::warn(
              kLogTarget, "measuring the volume's storage failed",
              {{"path", path}, {"error", panicking::payload_text(fault).value_or("unknown")}});
          panicking::report_caught(fault);
        }
        // Reached with or without a fault. Readers take an unfilled cell as a measurement still
        // running, so leaving it empty would look like one that does not end.
        job->fill(std::move(storage));
      });
  if (!started) {
    log::warn(kLogTarget, "couldn't start the storage thread",
              {{"error", started.error().chain()}});
    job->fill(std::nullopt);
  }
  return job;
}

}  // namespace tessarine::api
