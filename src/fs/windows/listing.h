#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/platform.h"
#include "fs/windows/handle.h"

// The Windows folder listing and path facts. A folder is listed on its own
// handle with a directory-information class that gives every entry's size
// and file id in one buffer of records (FILE_ID_EXTD_DIR_INFO, else
// FILE_ID_BOTH_DIR_INFO), the class chosen once per volume; where the volume
// answers neither, the standard enumeration (FindFirstFileExW) lists it and
// each non-folder is opened once more for its identity. Paths are UTF-8 and
// reach the system as UTF-16, unchanged (no long-path prefix is added).
// Nothing here keeps state but standard_listings() and the VolumeFacts a walk
// shares; every function may run on many threads at once.
// A path holding a NUL byte names no file: such a path fails with "file name
// contained an unexpected NUL byte" (code InvalidArgument).
namespace tessarine::fs::windows {

// Attributes of a file whose length is not the space it occupies (sparse,
// compressed, offline, recall on open, recall on data access): its size is
// asked of GetCompressedFileSizeW.
inline constexpr std::uint32_t kCompressedSizeAttributes = 0x441a00;
// The reparse-tag bit of links (symbolic links, junctions, mount points).
inline constexpr std::uint32_t kNameSurrogateBit = 0x20000000;
// Bytes of a directory-information buffer.
inline constexpr std::size_t kDirInfoBufferBytes = 65536;

// The record layouts of the two directory-information classes read.
enum class DirInfoLayout {
  IdExtd,  // FILE_ID_EXTD_DIR_INFO: ReparsePointTag, a 128-bit FileId
  IdBoth,  // FILE_ID_BOTH_DIR_INFO: the reparse tag in EaSize, a 64-bit FileId
  Full,    // FILE_FULL_DIR_INFO: the reparse tag in EaSize, no file id
};

// How the folders of one volume are listed, learnt on the first folder that
// tells: a class the volume refused is not asked again.
enum class ListingClass : std::uint8_t {
  Unknown,   // try FileIdExtdDirectoryInfo first
  IdExtd,    // FileIdExtdDirectoryInfo
  IdBoth,    // FileIdBothDirectoryRestartInfo, then FileIdBothDirectoryInfo
  Standard,  // the standard listing's class, one open per file for its identity
};

// The facts of the volume a walk lists, read once on the top folder's handle
// (GetVolumeInformationByHandleW) and shared by every folder opened below it:
// the walk never enters a reparse point, so all of them are on that volume.
struct VolumeFacts {
  bool known = false;        // the system answered; otherwise folders list the standard way
  std::uint64_t serial = 0;  // the 32-bit volume serial, zero-extended
  std::wstring file_system;  // "NTFS", "ReFS", "FAT32", ...
  std::uint32_t flags = 0;   // FILE_SUPPORTS_... of the file system
  // Relaxed: a hint each folder reads once; nothing else is ordered by it.
  std::atomic<ListingClass> listing{ListingClass::Unknown};
};

// The facts of the volume that holds the open handle (a folder's); not
// known when the system does not answer.
[[nodiscard]] std::shared_ptr<VolumeFacts> volume_facts_of(void* handle);

// The file index of a file id: a 64-bit id as it is; of a 128-bit one (ReFS)
// the low half when the high half is 0 (NTFS), else a mix of all 128 bits.
// None for the ids that name no file (0, and all bits set).
[[nodiscard]] std::optional<std::uint64_t> index_of_file_id(std::uint64_t low, std::uint64_t high);

// The space the entry `name` of the folder being listed occupies
// (GetCompressedFileSizeW), or none when the system cannot tell.
using CompressedSize = std::function<std::optional<std::uint64_t>(std::wstring_view name)>;

// Hands the entries of one buffer of records of `layout`, as
// GetFileInformationByHandleEx fills it, to `sink`, following
// NextEntryOffset; "." and ".." are skipped. A link (a reparse point with the
// name-surrogate bit) is is_symlink, never is_dir; size is EndOfFile (0 when
// negative), or the compressed size for kCompressedSizeAttributes. Every entry
// but a folder has an identity (volume_serial, index_of_file_id, link count 0
// = not reported) unless its file id names no file or the layout has none
// (Full) (then file index 0 and link count 1); a folder has the file index
// too, and link count 1. A record
// that would reach past the buffer ends the buffer. Answers the number of
// entries handed on.
std::size_t parse_dir_info_records(std::span<const std::byte> buffer, DirInfoLayout layout,
                                   std::uint64_t volume_serial,
                                   const CompressedSize& compressed_size, EntrySink& sink);

// parse_dir_info_records into `out`, each entry with its name.
void append_dir_info_records(std::span<const std::byte> buffer, DirInfoLayout layout,
                             std::uint64_t volume_serial, const CompressedSize& compressed_size,
                             std::vector<FolderEntry>& out);

// Fills `buffer` with the next records of the folder (`first`: the first
// read of this listing): 0, or the Win32 error (ERROR_NO_MORE_FILES after
// the last record).
using ReadDirInfo = std::function<unsigned long(std::span<std::byte> buffer, bool first)>;

// How a folder's reading with one class ended.
enum class DirInfoOutcome {
  Listed,       // to its end, or to a failure after some entries (told to the sink)
  Unsupported,  // the class was refused before any entry: ERROR_INVALID_PARAMETER,
                // ERROR_INVALID_FUNCTION or ERROR_NOT_SUPPORTED
  Failed,       // another error before any entry
};

// The listing's loop: reads and parses buffers into `sink` until a read
// fails. ERROR_NO_MORE_FILES ends the listing. An error with no entry handed
// on yet answers Unsupported or Failed (the caller lists the folder another
// way); after some entries the folder was read in part: the error goes to
// `sink.read_failed` (so a walk marks the folder unreadable with it rather
// than take it as whole) and the answer is Listed.
[[nodiscard]] DirInfoOutcome read_dir_info(const ReadDirInfo& read, DirInfoLayout layout,
                                           std::uint64_t volume_serial,
                                           const CompressedSize& compressed_size, EntrySink& sink);

// A folder opened for listing: its handle and its volume's facts. Only the
// walk's top opened following links may lack a handle (it could not be
// opened with backup semantics); it is then listed the standard way, by its
// path.
struct WindowsOpenFolder final : OpenFolder {
  WindowsOpenFolder(std::string path, void* handle, std::shared_ptr<VolumeFacts> volume, bool top);
  ~WindowsOpenFolder() override;

  void* const handle;  // INVALID_HANDLE_VALUE when not opened
  const std::shared_ptr<VolumeFacts> volume;
  // The walk's top opened by its path following links, which may be listed
  // by that path where no class lists its handle; every other folder (the
  // entries of a parent, and a top opened as it is) is listed through its
  // handle alone.
  const bool top;
};

// How the walk's top is opened by its path.
enum class TopOpening {
  // Links followed, as the user chose the folder; the path is listed where
  // the handle cannot be.
  FollowingLinks,
  // The folder itself (FILE_FLAG_OPEN_REPARSE_POINT): a reparse point of any
  // kind fails with "<path> is a link, not a folder" (AccessDenied), so that
  // whatever stands at the path is never followed; a top that cannot be
  // opened fails. The elevated measurement's.
  AsItIs,
};

// Opens the folder at `path` as the walk's top, as `how` says, and reads
// its volume's facts.
[[nodiscard]] Result<std::shared_ptr<OpenFolder>> open_top_folder(const std::string& path,
                                                                  TopOpening how);

// Opens the entry `name` of the open folder `parent` relative to the
// parent's handle (NtCreateFile with the handle as the root), never by a
// path, so that whatever is put in place of a folder above it meanwhile (a
// junction, another folder) leads nowhere; "." opens `parent` itself again
// through its handle. The entry is opened as itself (a reparse point is not
// followed) and must be a folder and no reparse point, and when `expected`
// carries an identity, that very folder (volume serial and file index);
// otherwise kFolderChanged (code NotFound). The folder shares the parent's
// volume facts. ".." (the folder above, which no handle names) is opened by
// the parent's path with its last component taken off, as itself, and
// checked against `expected` the same way. Only where the parent holds no
// handle (a top that could not be opened so) is `name` opened by the
// parent's path joined with it, as itself. A folder that cannot be opened
// fails with the system's error and is never listed by its path.
[[nodiscard]] Result<std::shared_ptr<OpenFolder>> open_folder_in(const WindowsOpenFolder& parent,
                                                                 std::string_view name,
                                                                 const FolderEntry* expected);

// The facts of an open folder read on its handle: a folder with its identity
// (the volume serial as listings report it, and the file index of its
// 128-bit file id by index_of_file_id, or of the 64-bit one where the system
// tells no 128-bit id), link count 1; fails where it holds no handle or the
// system does not answer.
[[nodiscard]] Result<FolderEntry> open_folder_facts(const WindowsOpenFolder& folder);

// Lists an open folder into `sink`, with its volume's class (learning it on
// the first folder): FileIdExtdDirectoryInfo; where the volume refuses it
// before any entry, FileIdBothDirectoryRestartInfo then
// FileIdBothDirectoryInfo; where it refuses both, or another error comes
// before any entry, the standard listing (of the top, read_folder_std; of a
// folder below it, read_held_folder_full). A handle that is no longer a
// folder, or is a link, fails with kFolderChanged (code NotFound).
[[nodiscard]] Result<void> read_open_folder(const WindowsOpenFolder& folder, EntrySink& sink);

// read_open_folder's entries, each with its name.
[[nodiscard]] Result<std::vector<FolderEntry>> list_open_folder(const WindowsOpenFolder& folder);

// The listing of Platform::list_folder: the folder opened by its path
// following links, then read_open_folder.
[[nodiscard]] Result<std::vector<FolderEntry>> list_folder_ntfs(const std::string& path);

// The standard enumeration: fails only when the folder cannot be opened; adds
// 1 to standard_listings(). Every entry gets entry_facts with the attributes,
// reparse tag and size the enumeration reported. A read that fails part-way
// ends the listing: the sink's read_failed is told the error (the vector
// form logs "error reading entry: <error>", field `dir`, and keeps what was
// read, as Platform::list_folder does).
[[nodiscard]] Result<std::vector<FolderEntry>> list_folder_std(const std::string& path);
// The same, each entry handed to `sink` as it is read.
[[nodiscard]] Result<void> read_folder_std(const std::string& path, EntrySink& sink);

// The listing of `folder`, a folder below a walk's top whose handle no
// class with file ids lists: the class the standard enumeration itself reads
// (FILE_FULL_DIR_INFO), on the folder's own handle and never by its path, so
// that whatever stands at the path meanwhile (another folder, a junction,
// the folder moved away and back) is never what is listed. Each entry but a
// folder is then opened as itself, by its name relative to the handle, for
// its identity (volume serial, file index, link count; none when it cannot
// be opened). Adds 1 to standard_listings(). A handle that is no longer a
// folder, or is a link, fails with kFolderChanged (code NotFound); one that
// refuses this class too with the system's error.
[[nodiscard]] Result<void> read_held_folder_full(const WindowsOpenFolder& folder, EntrySink& sink);

// NtCreateFile of `name` (one component, at most 32767 characters) relative
// to the folder held by `folder`, case-insensitive as CreateFileW opens
// names, with `access` and SYNCHRONIZE, `share`, `disposition` (FILE_OPEN,
// ...) and `options` (FILE_..., with FILE_SYNCHRONOUS_IO_NONALERT): the
// status; on success `out` holds the file.
[[nodiscard]] long open_relative(HANDLE folder, std::wstring_view name, std::uint32_t access,
                                 std::uint32_t share, std::uint32_t disposition,
                                 std::uint32_t options, Handle& out);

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
