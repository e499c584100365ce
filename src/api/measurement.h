#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/drive_info.h"

// What one scan start measures besides the tree.
namespace tessarine::api {

// The counters and facts of one scan start, as the tree reply sends them and
// the scan analytics events reuse them. Sizes in bytes, times in ms.
struct ScanMeasurements {
  std::uint64_t scan_duration_ms = 0;
  std::optional<std::uint64_t> scanned_bytes;
  std::optional<std::uint64_t> volume_capacity_bytes;
  TargetKind target_kind = TargetKind::Unknown;
  DriveKind drive_kind = DriveKind::Unknown;
  std::optional<bool> removable;
  std::optional<std::uint64_t> volume_used_bytes;
  std::uint64_t unreadable_count = 0;
  std::optional<std::uint64_t> tail_ms;
  std::uint64_t timed_out_folders = 0;
  std::uint64_t cloud_skipped_folders = 0;
  std::optional<FileSystemKind> file_system;
  std::uint64_t folder_count = 0;
  std::uint64_t file_count = 0;
  std::uint64_t hard_link_count = 0;
  std::uint64_t standard_listing_count = 0;
  std::uint64_t listing_ms = 0;
  std::uint64_t slowest_listing_ms = 0;
  std::uint64_t largest_folder_entries = 0;
  std::uint64_t scan_threads = 0;

  friend bool operator==(const ScanMeasurements&, const ScanMeasurements&) = default;
};

// One progress sample: time since the watcher started, and the scan's byte
// counter then.
struct ProgressSample {
  std::uint64_t elapsed_ms = 0;
  std::uint64_t scanned_bytes = 0;

  friend bool operator==(const ProgressSample&, const ProgressSample&) = default;
};

// The progress samples of one scan start and the last milestone reported.
// The measurement context holds the only strong reference; the progress
// watcher holds a weak one, so dropping the context ends the watcher.
struct ProgressSamples {
  std::mutex mutex;
  std::vector<ProgressSample> samples;  // guarded by mutex; one per tick at which the count moved
  std::uint64_t milestone = 0;          // guarded by mutex; 0 none, 1, 2, 3: 1, 5, 15 minutes
};

// What one scan start measures besides the tree. Kept in Api (replaced at
// every scan start and rescan) and written only under Api's scan lock.
struct MeasurementContext {
  // Cached once the tree reply first sees the scan finished (`finalized`).
  ScanMeasurements measurements;
  // The scan root, or the rescanned folder.
  std::string path;
  std::shared_ptr<DriveMetadataJob> drive_metadata;
  std::shared_ptr<ProgressSamples> samples;
  bool finalized = false;
};

}  // namespace tessarine::api
