#pragma once

#include "framework/app.h"

// The Trash commands. Each runs as a task on a runtime worker; trash_items
// occupies its worker for the whole move.
namespace tessarine::lib {

// api, path -> null when the path may be moved to the Trash, else its
// Blocker ({"code": "not_in_scan"} before any scan).
void trash_check(const framework::Invoke& invoke);
// api, paths (array of strings) -> {"trashed", "trashed_bytes", "failed"};
// errors "already moving files to the Trash", "nothing has been scanned
// yet", "wait until the scan finishes".
void trash_items(const framework::Invoke& invoke);
// api -> null, or [path, bytes] of the home folder's .Trash when it was scanned.
void trash_summary(const framework::Invoke& invoke);

}  // namespace tessarine::lib
