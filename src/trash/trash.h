#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.h"
#include "trash/path_rules.h"

// Moves to the Trash: the safety check before the user confirms, the move of
// a list of paths, and the size of the home folder's trash folder when it was
// scanned. A move never trusts its caller: every path is classified again
// just before it is moved, and the Platform moves it only when every folder
// from the scan's root down to it, and the item itself, are still the ones
// the tree recorded (Platform::move_checked_to_trash).
namespace tessarine::trash {

// One path that was not moved, and why.
struct TrashFailure {
  std::string path;
  PathRule reason;
};

// The answer of a move: the moved paths in the order moved, the bytes they
// free (the sizes the tree recorded for them, less the files that stay
// linked elsewhere in the tree), and the paths not moved in the order tried.
struct TrashReply {
  std::vector<std::string> trashed;
  std::uint64_t trashed_bytes = 0;
  std::vector<TrashFailure> failed;
};

// None when `path` may be moved, else the rule that forbids it (NotInScan
// when nothing has been scanned), against a Snapshot of its own: no volume
// is asked for its space. Takes no lock; any thread; may run during
// a move or a walk (then against the partial tree).
[[nodiscard]] std::optional<PathRule> check_trash_path(api::Api& api, std::string_view path);

// Moves the outermost of `paths` (sorted, duplicates and paths inside others
// dropped) to the Trash one by one, each classified (against one Snapshot
// taken when the move starts) just before its move and
// then moved by Platform::move_checked_to_trash, whose refusal (a folder on
// the way or the item swapped, a link in their place) is reported as
// Changed, Symlink, Missing or Error; a moved item is removed from the
// tree, and so is one refused as Missing (it no longer exists), which is
// still reported in `failed`; the storage measurement is restarted at the
// end. Refuses at once with "already moving files to the Trash" while another
// move runs, "nothing has been scanned yet", or "wait until the scan
// finishes" while a walk runs; after that always answers a TrashReply. Runs
// on the calling thread for the whole move; one move at a time in the process.
[[nodiscard]] std::expected<TrashReply, std::string> move_items_to_trash(
    api::Api& api, std::vector<std::string> paths);

// The first of the user's trash folders for the scanned volume
// (Platform::trash_folders of the scan's root: on Linux the freedesktop
// Trash of XDG_DATA_HOME, then the volume's own) that is a node of the
// current scan's tree, with its total size; none otherwise.
[[nodiscard]] std::optional<std::pair<std::string, std::uint64_t>> home_trash_entry(api::Api& api);

// The order moves go in: component by component from the start, each
// compared by its bytes; a path sorts directly before the paths inside it.
[[nodiscard]] bool path_order_less(std::string_view a, std::string_view b);

// JSON texts of the answers: null or a Blocker; {"trashed", "trashed_bytes",
// "failed": [{"path", "reason"}]}; null or [path, size]. Paths in their text
// form (base/path_text.h).
[[nodiscard]] std::string blocker_json(const std::optional<PathRule>& rule);
[[nodiscard]] std::string trash_reply_json(const TrashReply& reply);
[[nodiscard]] std::string trash_entry_json(
    const std::optional<std::pair<std::string, std::uint64_t>>& entry);

}  // namespace tessarine::trash
