#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/disks.h"
#include "fs/platform.h"

// Windows volume facts: the drive letters with label and space, whether a
// path lies on a network drive, and the disk information service. Every
// function may run on any thread; none keeps state. A call may block for as
// long as a slow or disconnected drive takes to answer.
namespace tessarine::fs::windows {

// The drive list's name of a drive: "Label (D:)", or "D:" without a label.
[[nodiscard]] std::string volume_name(std::string_view label, char letter);

// The drives of GetLogicalDrives in letter order: those the system reports a
// root directory and volume information for; sizes absent when the space
// query fails.
[[nodiscard]] std::vector<Volume> list_volumes();

// Sorts for the drive list: C:\ (either case) or "/" first, the others by
// name in lower case (Unicode lower-casing), compared as bytes, ascending.
void sort_volumes(std::vector<Volume>& volumes);

// The storage of the first volume whose path equals `path` (component-wise):
// none for a folder below a drive root, and for a volume whose space is
// unknown, zero or inconsistent.
[[nodiscard]] std::optional<VolumeStorage> storage_of(const std::string& path,
                                                      const std::vector<Volume>& volumes);

// Whether the path lies on a network drive: GetVolumePathNameW, then
// GetDriveTypeW of that volume path; none when either cannot tell.
[[nodiscard]] std::optional<bool> drive_type_of(const std::string& path);

}  // namespace tessarine::fs::windows
