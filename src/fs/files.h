#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

// Small whole-file reads and writes for the program's own settings files.
// Writes never leave a partial document behind: the bytes go to a new private
// temporary file in the same folder (created exclusively, so no link is
// followed), are flushed to the disk, and only then take the document's name.
// Any thread; concurrent writers of one document are the caller's concern.
namespace tessarine::fs {

// Creates `folder` and its missing parents; an existing folder is success.
[[nodiscard]] Result<void> create_folders(const std::filesystem::path& folder);

// The whole file, when it holds at most `max_bytes` bytes; a larger one fails
// with "file too large" (Errc::InvalidArgument) and is not read further.
[[nodiscard]] Result<std::string> read_small_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes);

// The whole content of `path` when it is a regular file (a final symbolic
// link is not followed) that belongs to this process's user, that no one
// else may read or write (no group or other mode bits) and that holds at
// most `max_bytes` bytes. A file others may use, or another user's file,
// fails with Errc::AccessDenied; anything but a regular file, or a larger
// file, with Errc::InvalidArgument. For secrets kept in a file.
[[nodiscard]] Result<std::string> read_private_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes);

// Gives `path` the content `bytes` only when no file of that name exists:
// true when it was created, false when one existed already (left untouched).
[[nodiscard]] Result<bool> create_file_once(const std::filesystem::path& path,
                                            std::string_view bytes);

// Replaces (or creates) `path` with the content `bytes` in one rename.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tessarine::fs
