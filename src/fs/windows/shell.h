#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "fs/platform.h"

// The Windows shell: opening paths and addresses, and the Recycle Bin. No
// command interpreter is involved.
namespace tessarine::fs::windows {

enum class OpenKind {
  OpenFolder,   // the folder opens in the file manager
  ShowFile,     // the file is shown selected in its folder (never run)
  OpenAddress,  // the address opens with the handler of its scheme
};

// What opening `path_or_url` does, or why it is refused: an absolute path
// that exists (a folder opens, anything else is shown in its folder), or an
// address whose scheme (two characters or more, so not a drive letter) is
// not file:. Reads only the file system's facts about the path.
[[nodiscard]] std::expected<OpenKind, std::string> open_kind_for(const std::string& path_or_url);

// open_kind_for, then ShellExecuteExW (folders, addresses) or
// SHOpenFolderAndSelectItems (files); not waited for. Fails with the
// refusal or the system's message. Any thread: COM is initialised on it
// (single-threaded apartment) on first use.
[[nodiscard]] ActionResult open_item(const std::string& path_or_url);

// Moves the path to the Recycle Bin with the shell's file operation
// (FOF_ALLOWUNDO, silent, no confirmation, a warning before anything would
// be deleted for good), one item per operation, on the calling thread (COM
// initialised there as a single-threaded apartment, kept for the thread's
// life). Fails with a text naming the path when it cannot be canonicalised,
// "Some operations were aborted" when the shell aborted the operation, or
// the failing call's system message.
[[nodiscard]] ActionResult move_to_recycle_bin(const std::string& path);

// Initialises COM on the calling thread once, as a single-threaded
// apartment, kept for the thread's life: the HRESULT of that one
// initialisation (a failure when the thread already joined another kind of
// apartment).
[[nodiscard]] long com_on_this_thread();

}  // namespace tessarine::fs::windows
