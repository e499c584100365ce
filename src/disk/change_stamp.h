#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "fs/platform.h"

// What a folder's change stamp tells the last look. A platform gives 0 for
// a folder whose stamp it does not know; a node of the tree records 0 where
// it holds none: one the walk could not read, or one a mend left to be read
// again. Neither 0 is compared as a stamp.
namespace tessarine::disk {

// The stamp a node records where it holds none, so that the look reads the
// folder again at the first stamp it finds known.
inline constexpr std::uint64_t kNoStampRecorded = 0;

// A folder's stamp as the platform gives it now; none where it keeps none or
// the folder's facts could not be read.
[[nodiscard]] inline std::optional<std::uint64_t> stamp_now(const fs::FolderEntry& facts) {
  if (facts.change_stamp == 0) return std::nullopt;
  return facts.change_stamp;
}
[[nodiscard]] inline std::optional<std::uint64_t> stamp_now(const Result<fs::FolderEntry>& facts) {
  return facts ? stamp_now(*facts) : std::nullopt;
}

// A stamp read now against the one a node records.
enum class StampSays {
  Unknown,  // no stamp now: the folder is taken as it was
  Same,     // as the node records it
  Moved,    // another (or the node records none: read again)
};

[[nodiscard]] inline StampSays compare_stamp(std::uint64_t recorded,
                                             std::optional<std::uint64_t> now) {
  if (!now) return StampSays::Unknown;
  return *now == recorded ? StampSays::Same : StampSays::Moved;
}

// What a node mended from a read records: the stamp taken before the read,
// or none where the folder is to be read again whatever its stamp then.
[[nodiscard]] inline std::uint64_t stamp_to_record(std::optional<std::uint64_t> now,
                                                   bool read_again) {
  return read_again ? kNoStampRecorded : now.value_or(kNoStampRecorded);
}

}  // namespace tessarine::disk
