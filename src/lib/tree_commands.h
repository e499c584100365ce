#pragma once

#include "framework/app.h"

// The scan and tree commands: start a scan, poll its progress and its tree,
// rescan a folder of it, list what was unreadable. Each runs as a task on a
// runtime worker, binds its arguments in order and answers once.
namespace tessarine::lib {

// api, path (text) -> null, or the work's message ("path doesn't exist", ...).
void tree_initialize(const framework::Invoke& invoke);
// api, keep (optional text: the folder the page shows, kept in the reply's
// tree however small) -> the tree reply, or null while nothing has been
// scanned.
void tree_get(const framework::Invoke& invoke);
// api -> the current scan's byte counter (0 while nothing has been scanned).
// Takes no lock.
void scan_progress_bytes(const framework::Invoke& invoke);
// api, path (optional text) -> null, or the work's message.
void tree_rescan_subtree(const framework::Invoke& invoke);
// api, path (optional text) -> at most 500 unreadable entries. Takes no lock.
void tree_unreadable(const framework::Invoke& invoke);

}  // namespace tessarine::lib
