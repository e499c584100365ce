#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/platform.h"

// The Windows folder listing and path facts. On NTFS one handle and one
// 64 KiB buffer of FILE_ID_EXTD_DIR_INFO records list a folder with sizes and
// file ids; elsewhere (and when that path fails) the standard enumeration
// (FindFirstFileExW) lists it and each non-folder is opened once more for its
// identity. Paths are UTF-8 and reach the system as UTF-16, unchanged (no
// long-path prefix is added). Nothing here keeps state but
// standard_listings(); every function may run on many threads at once.
// A path holding a NUL byte names no file: such a path fails with "file name
// contained an unexpected NUL byte" (code InvalidArgument).
namespace tessarine::fs::windows {

// Attributes of a file whose length is not the space it occupies (sparse,
// compressed, offline, recall on open, recall on data access): its size is
// asked of GetCompressedFileSizeW.
inline constexpr std::uint32_t kCompressedSizeAttributes = 0x441a00;
// The reparse-tag bit of links (symbolic links, junctions, mount points).
inline constexpr std::uint32_t kNameSurrogateBit = 0x20000000;
// Bytes of the NTFS listing's buffer.
inline constexpr std::size_t kDirInfoBufferBytes = 65536;

// The space the entry `name` of the folder being listed occupies
// (GetCompressedFileSizeW), or none when the system cannot tell.
using CompressedSize = std::function<std::optional<std::uint64_t>(std::wstring_view name)>;

// Appends the entries of one buffer of FILE_ID_EXTD_DIR_INFO records, as
// GetFileInformationByHandleEx(FileIdExtdDirectoryInfo) fills it, following
// NextEntryOffset; "." and ".." are skipped. A link (a reparse point with
// the name-surrogate bit) is is_symlink, never is_dir; size is EndOfFile (0
// when negative), or the compressed size for kCompressedSizeAttributes; every
// entry but a folder has an identity (volume_serial, the FileId's low 64
// bits, link count 0 = not reported); a folder has the file index too, and
// link count 1. A record that would reach past the buffer ends the buffer.
void append_dir_info_records(std::span<const std::byte> buffer, std::uint64_t volume_serial,
                             const CompressedSize& compressed_size, std::vector<FolderEntry>& out);

// Fills `buffer` with the next records of the folder: 0, or the Win32 error
// (ERROR_NO_MORE_FILES after the last record).
using ReadDirInfo = std::function<unsigned long(std::span<std::byte> buffer)>;

// The NTFS listing's loop: reads and parses buffers until a read fails.
// ERROR_NO_MORE_FILES ends the listing. Another error with no entries read
// yet answers none (the caller lists the folder the standard way); after
// some entries it logs the warning "error listing folder: <error>" with the
// field `dir` = `dir` and answers the entries read.
[[nodiscard]] std::optional<std::vector<FolderEntry>> read_dir_info_listing(
    const ReadDirInfo& read, std::uint64_t volume_serial, const CompressedSize& compressed_size,
    const std::string& dir);

// The listing of Platform::list_folder: the NTFS fast path, falling back to
// list_folder_std when the folder cannot be opened with backup semantics, its
// volume is not NTFS or the first read fails.
[[nodiscard]] Result<std::vector<FolderEntry>> list_folder_ntfs(const std::string& path);

// The standard enumeration: fails only when the folder cannot be opened; adds
// 1 to standard_listings(). Every entry gets entry_facts with the attributes,
// reparse tag and size the enumeration reported. A read that fails part-way
// logs "error reading entry: <error>" (field `dir`) and ends the listing.
[[nodiscard]] Result<std::vector<FolderEntry>> list_folder_std(const std::string& path);

// Identity of a file, not following a final link.
struct Identity {
  std::uint64_t volume_serial = 0;
  std::uint64_t file_index = 0;
  std::uint64_t link_count = 0;
};

// Opens the path with no access rights (backup semantics, the reparse point
// itself) and reads its volume serial, file index and link count; none on
// any failure.
[[nodiscard]] std::optional<Identity> file_identity(const std::string& path);

// The entry for a path from the attributes, reparse tag and size a listing
// reported: a link has the identity of file_identity and is_symlink; a folder
// has no identity (file index 0, link count 1) and is_dir; anything else has
// the identity of file_identity. Size by the compressed-size rule.
[[nodiscard]] FolderEntry entry_facts(const std::string& path, std::uint32_t attributes,
                                      std::uint32_t reparse_tag, std::uint64_t size);

// Facts of the path, following a final link (path_facts) or not (link_facts).
[[nodiscard]] Result<FolderEntry> path_facts(const std::string& path);
[[nodiscard]] Result<FolderEntry> link_facts(const std::string& path);

// Up to `limit` entries with their link facts and whether more exist; an
// enumeration error fails the whole call. Not a standard listing.
[[nodiscard]] Result<CappedListing> list_folder_capped(const std::string& path, std::size_t limit);

// The final path of the file (links resolved) as the system gives it, in the
// long form (\\?\C:\... or \\?\UNC\server\share\...).
[[nodiscard]] Result<std::wstring> final_path(const std::string& path);

// final_path, with the \\?\ prefix removed from a drive path (a network path
// keeps its \\?\UNC\ form).
[[nodiscard]] Result<std::string> canonicalize(const std::string& path);

}  // namespace tessarine::fs::windows
