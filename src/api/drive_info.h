#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/shared_slot.h"
#include "fs/disks.h"
#include "fs/platform.h"

// Facts about the volume of a scanned path, and the once-filled cells in which
// the side threads of a scan publish them.
namespace tessarine::api {

using fs::DriveKind;
using fs::FileSystemKind;

// Whether the scanned path is the root of its volume; JSON strings "volume",
// "folder", "unknown".
enum class TargetKind : std::uint8_t { Volume, Folder, Unknown };

// The facts about the volume of a scanned path.
struct DriveInfo {
  std::optional<std::uint64_t> volume_capacity_bytes;
  TargetKind target_kind = TargetKind::Folder;
  DriveKind drive_kind = DriveKind::Unknown;
  std::optional<bool> removable;
  std::optional<FileSystemKind> file_system;

  friend bool operator==(const DriveInfo&, const DriveInfo&) = default;
};

// A cell filled at most once by a side thread. Readers never wait: get() is
// null while the cell is unfilled, and the complete value afterwards. Safe
// from any thread.
template <class T>
class OnceCell {
 public:
  // Publishes `value`; false (and nothing changes) when already filled.
  bool fill(T value) {
    typename SharedSlot<T>::Ptr expected;
    return value_.compare_exchange(expected, std::make_shared<const T>(std::move(value)));
  }
  [[nodiscard]] std::shared_ptr<const T> get() const { return value_.load(); }
  [[nodiscard]] bool filled() const { return get() != nullptr; }

 private:
  SharedSlot<T> value_;
};

// The storage measurement of one volume: finished with the storage, or
// finished without (no volume at that path); unfilled while it runs.
using StorageJob = OnceCell<std::optional<fs::VolumeStorage>>;

// The drive facts of one scan start; stays unfilled for good when another
// drive-metadata thread was running when the scan started.
using DriveMetadataJob = OnceCell<DriveInfo>;

// Capacity minus free, 0 when free exceeds capacity.
[[nodiscard]] inline std::uint64_t used_bytes(const fs::VolumeStorage& storage) {
  return storage.free > storage.capacity ? 0 : storage.capacity - storage.free;
}

// JSON strings of the kinds.
[[nodiscard]] std::string_view drive_kind_value(DriveKind kind);
[[nodiscard]] std::string_view target_kind_value(TargetKind kind);
[[nodiscard]] std::string_view file_system_kind_value(FileSystemKind kind);

}  // namespace tessarine::api
