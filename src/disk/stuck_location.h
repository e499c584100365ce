#pragma once

#include <string_view>

#include "disk/kinds.h"

// Where a slow scan seems to be stuck, from the path of the listing that
// runs longest. Pure: reads no file system; any thread.
namespace tessarine::disk {

// Where a listing of `path` seems to be stuck, by these rules in order: a
// cloud-storage folder (two components "Library", then "Mobile Documents" or
// "CloudStorage"); a network volume (`network`); a removable volume
// (`removable`); a privacy-protected location of a user's home ("/Users/<name>/"
// then Desktop, Documents, Downloads, a photo library, some Library folders)
// or the system's privacy database; else other. A leading
// "/System/Volumes/Data" is read as "/".
[[nodiscard]] StuckIn classify_stuck_location(std::string_view path, bool network, bool removable);

}  // namespace tessarine::disk
