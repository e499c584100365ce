#include "fs/windows/listing.h"

#include <windows.h>

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "fs/path.h"
#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace tessarine::fs::windows {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::fs";

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::unexpected<Error> nul_in_path() {
  return fail(std::string(kNulInPath), Errc::InvalidArgument);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An owned search handle of FindFirstFileExW.
class Search {
 public:
  explicit Search(HANDLE handle) : handle_(handle) {}
  ~Search() {
    if (valid()) ::FindClose(handle_);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

bool is_dot_or_dot_dot(std::wstring_view name) { return name == L"." || name == L".."; }

bool is_link(std::uint32_t attributes, std::uint32_t reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (reparse_tag & kNameSurrogateBit) != 0;
}

// GetCompressedFileSizeW of a wide path; none when the system cannot tell.
std::optional<std::uint64_t> compressed_size_of(const std::wstring& path) {
  DWORD high = 0;
  ::SetLastError(ERROR_SUCCESS);
  const DWORD low = ::GetCompressedFileSizeW(path.c_str(), &high);
  if (low == INVALID_FILE_SIZE && ::GetLastError() != ERROR_SUCCESS) return std::nullopt;
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::uint64_t occupied_size(std::uint32_t attributes, std::uint64_t length,
                            const std::function<std::optional<std::uint64_t>()>& compressed) {
  if ((attributes & kCompressedSizeAttributes) == 0) return length;
  return compressed().value_or(length);
}

template <class T>
T read_at(const std::byte* record, std::size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// FindFirstFileExW of the folder's entries; INVALID_HANDLE_VALUE with the
// error in `error` when it fails. An empty volume root has no "." entry, and
// the system answers "file not found" for it: `empty` is then set.
HANDLE find_first(const std::string& path, WIN32_FIND_DATAW& data, DWORD& error, bool& empty) {
  const std::wstring pattern = join_wide(wide(path), L"*");
  HANDLE handle = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  empty = false;
  if (handle != INVALID_HANDLE_VALUE) return handle;
  error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    empty = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  return handle;
}

std::uint32_t reported_tag(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

std::uint64_t reported_size(const WIN32_FIND_DATAW& data) {
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// What an open handle holds.
struct HeldItem {
  std::uint32_t attributes = 0;   // FILE_ATTRIBUTE_...
  std::uint32_t reparse_tag = 0;  // of a reparse point; 0 when not told
  std::uint64_t volume_serial = 0;
  std::uint64_t file_index = 0;
};

// What GetFileInformationByHandle tells of an open file, with the reparse
// tag of a reparse point (0 when the system does not tell it).
struct OpenItemFacts {
  HeldItem item;
  std::uint64_t link_count = 0;
  std::uint64_t length = 0;
};

Result<OpenItemFacts> facts_of_open_item(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return fail(last_error());
  OpenItemFacts facts;
  facts.item.attributes = info.dwFileAttributes;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag_info, sizeof tag_info)) {
      facts.item.reparse_tag = tag_info.ReparseTag;
    }
  }
  facts.item.volume_serial = info.dwVolumeSerialNumber;
  facts.item.file_index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts.link_count = info.nNumberOfLinks;
  facts.length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return facts;
}

// Opens the path with no access rights but to its attributes (backup
// semantics; a final link itself unless `follow`).
Handle open_for_facts(const std::string& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return Handle(
      ::CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

// The facts of an open file: its attributes, reparse tag and identity. A
// folder (reached not as a link) carries no identity, as in listings.
Result<FolderEntry> facts_of_handle(const std::string& path, bool follow) {
  Handle file = open_for_facts(path, follow);
  if (!file.valid()) return fail(last_error());
  Result<OpenItemFacts> facts = facts_of_open_item(file.get());
  if (!facts) return fail(std::move(facts.error()));
  const std::uint32_t attributes = facts->item.attributes;
  FolderEntry entry;
  entry.is_symlink = is_link(attributes, facts->item.reparse_tag);
  entry.is_dir = !entry.is_symlink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!entry.is_dir) {
    entry.has_identity = true;
    entry.volume_serial = facts->item.volume_serial;
    entry.file_index = facts->item.file_index;
    entry.link_count = facts->link_count;
  }
  entry.size =
      occupied_size(attributes, facts->length, [&] { return compressed_size_of(wide(path)); });
  return entry;
}

// Where the fields of one record layout lie.
struct RecordLayout {
  std::size_t next;
  std::size_t name_length;
  std::size_t attributes;
  std::size_t reparse_tag;
  std::size_t end_of_file;
  std::size_t file_id;
  std::size_t file_id_bytes;
  std::size_t name;
};

constexpr RecordLayout kExtdLayout{offsetof(FILE_ID_EXTD_DIR_INFO, NextEntryOffset),
                                   offsetof(FILE_ID_EXTD_DIR_INFO, FileNameLength),
                                   offsetof(FILE_ID_EXTD_DIR_INFO, FileAttributes),
                                   offsetof(FILE_ID_EXTD_DIR_INFO, ReparsePointTag),
                                   offsetof(FILE_ID_EXTD_DIR_INFO, EndOfFile),
                                   offsetof(FILE_ID_EXTD_DIR_INFO, FileId),
                                   16,
                                   offsetof(FILE_ID_EXTD_DIR_INFO, FileName)};

// The reparse tag of a reparse point stands in EaSize.
constexpr RecordLayout kBothLayout{offsetof(FILE_ID_BOTH_DIR_INFO, NextEntryOffset),
                                   offsetof(FILE_ID_BOTH_DIR_INFO, FileNameLength),
                                   offsetof(FILE_ID_BOTH_DIR_INFO, FileAttributes),
                                   offsetof(FILE_ID_BOTH_DIR_INFO, EaSize),
                                   offsetof(FILE_ID_BOTH_DIR_INFO, EndOfFile),
                                   offsetof(FILE_ID_BOTH_DIR_INFO, FileId),
                                   8,
                                   offsetof(FILE_ID_BOTH_DIR_INFO, FileName)};

// No file id: each entry's identity is read apart (IdentifyRelative).
constexpr RecordLayout kFullLayout{offsetof(FILE_FULL_DIR_INFO, NextEntryOffset),
                                   offsetof(FILE_FULL_DIR_INFO, FileNameLength),
                                   offsetof(FILE_FULL_DIR_INFO, FileAttributes),
                                   offsetof(FILE_FULL_DIR_INFO, EaSize),
                                   offsetof(FILE_FULL_DIR_INFO, EndOfFile),
                                   0,
                                   0,
                                   offsetof(FILE_FULL_DIR_INFO, FileName)};

const RecordLayout& record_layout(DirInfoLayout layout) {
  switch (layout) {
    case DirInfoLayout::IdExtd:
      return kExtdLayout;
    case DirInfoLayout::IdBoth:
      return kBothLayout;
    case DirInfoLayout::Full:
      break;
  }
  return kFullLayout;
}

// Hands each entry on with the identity of the entry of that name in the
// folder held by `folder`, opened relative to the handle; an entry that
// cannot be opened keeps none.
class IdentifyRelative final : public EntrySink {
 public:
  IdentifyRelative(HANDLE folder, EntrySink& out) : folder_(folder), out_(out) {}
  void entry(const FolderEntry& facts, std::string_view name) override {
    if (facts.is_dir) {
      out_.entry(facts, name);
      return;
    }
    FolderEntry entry = facts;
    // As itself (a link is not followed), with no access rights but to its
    // attributes.
    Handle file(nullptr);
    if (NT_SUCCESS(open_relative(folder_, wide(name), FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                 FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, file))) {
      if (Result<OpenItemFacts> opened = facts_of_open_item(file.get())) {
        entry.has_identity = true;
        entry.volume_serial = opened->item.volume_serial;
        entry.file_index = opened->item.file_index;
        entry.link_count = opened->link_count;
      }
    }
    out_.entry(entry, name);
  }
  void entry_error(std::string_view name, Error error) override {
    out_.entry_error(name, std::move(error));
  }
  void read_failed(Error error) override { out_.read_failed(std::move(error)); }

 private:
  HANDLE folder_;
  EntrySink& out_;
};

// The reader of a folder's records with the class `restart` for the first
// buffer (it rewinds a handle that another class's read may have moved),
// else `plain`, which alone is read where the restarting class is refused.
ReadDirInfo restarting_reader(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS restart,
                              FILE_INFO_BY_HANDLE_CLASS plain) {
  return [handle, restart, plain, refused = false](std::span<std::byte> buffer,
                                                   bool first) mutable -> unsigned long {
    const auto read = [&](FILE_INFO_BY_HANDLE_CLASS cls) -> unsigned long {
      return ::GetFileInformationByHandleEx(handle, cls, buffer.data(),
                                            static_cast<DWORD>(buffer.size()))
                 ? 0
                 : ::GetLastError();
    };
    if (!first || refused) return read(plain);
    const unsigned long error = read(restart);
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION &&
        error != ERROR_NOT_SUPPORTED) {
      return error;
    }
    refused = true;
    return read(plain);
  };
}

// Collects the entries handed to it, each with its name; a reading that
// failed part-way is logged (with the field `dir` = `dir`) and leaves what
// was read, as Platform::list_folder does on every system.
class Collect final : public EntrySink {
 public:
  Collect(std::vector<FolderEntry>& out, const std::string& dir) : out_(out), dir_(dir) {}
  void entry(const FolderEntry& facts, std::string_view name) override {
    FolderEntry& e = out_.emplace_back(facts);
    e.name.assign(name);
  }
  void entry_error(std::string_view, Error) override {}
  void read_failed(Error error) override {
    log::warn(kLogTarget, "error reading entry: " + error.chain(), {{"dir", dir_}});
  }

 private:
  std::vector<FolderEntry>& out_;
  const std::string& dir_;
};

// Whether an open handle, which refused to be listed, is still a folder (and
// not a link): otherwise the entry changed since its parent was listed.
Result<void> still_a_folder(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return {};  // nothing known against it: the standard listing will tell
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      is_link(info.FileAttributes, info.ReparseTag)) {
    return fail(std::string(kFolderChanged), Errc::NotFound);
  }
  return {};
}

// What a folder is opened with: listing, and its attributes (so that the
// handle can tell what it holds, still_a_folder); whoever may list a
// folder's parent may read them.
constexpr DWORD kFolderAccess = SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

// The longest name one component may have.
constexpr std::size_t kMaxNameChars = 32767;

// NtCreateFile's answer for a name that is not a folder where one was asked
// for (FILE_DIRECTORY_FILE).
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);

// Opens the folder at `path` as it is (a reparse point itself), for listing.
Handle open_folder_as_it_is(const std::string& path) {
  return Handle(::CreateFileW(wide(path).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The space the entry `name` of the folder held by `folder` occupies, as
// GetCompressedFileSizeW tells it of a path (the compressed size of a
// compressed or sparse file), read on the entry opened relative to the
// folder's handle; none when the system cannot tell.
std::optional<std::uint64_t> compressed_size_in(HANDLE folder, std::wstring_view name) {
  Handle file(nullptr);
  if (!NT_SUCCESS(open_relative(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, file))) {
    return std::nullopt;
  }
  FILE_COMPRESSION_INFO info{};
  if (!::GetFileInformationByHandleEx(file.get(), FileCompressionInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  if (info.CompressedFileSize.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.CompressedFileSize.QuadPart);
}

// A file's identity as read on its handle.
struct FolderIdentity {
  std::uint64_t volume_serial = 0;
  std::uint64_t file_index = 0;
  std::uint64_t length = 0;
};

// The identity of the file held by `handle`: the volume serial as listings
// report it (32 bits), and the index of its 128-bit file id where the system
// tells one (ReFS numbers files by 128 bits), else of its 64-bit index.
Result<FolderIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return fail(last_error());
  FolderIdentity identity;
  identity.volume_serial = info.dwVolumeSerialNumber;
  identity.length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  std::uint64_t low = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  std::uint64_t high = 0;
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    static_assert(sizeof id.FileId.Identifier == 16);
    std::memcpy(&low, id.FileId.Identifier, 8);
    std::memcpy(&high, id.FileId.Identifier + 8, 8);
  }
  const std::optional<std::uint64_t> index = index_of_file_id(low, high);
  if (!index) return fail("the system tells no identity of the folder", Errc::Other);
  identity.file_index = *index;
  return identity;
}

}  // namespace

std::optional<std::uint64_t> index_of_file_id(std::uint64_t low, std::uint64_t high) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  if ((low == 0 && high == 0) || (low == kAll && (high == 0 || high == kAll))) return std::nullopt;
  if (high == 0) return low;
  // ReFS numbers a file by its folder (high half) and its place in it (low
  // half): two files may share either half, so both count. A 64-bit mix of
  // the two; ids whose high half is 0 are never changed, so NTFS indexes
  // stay those that GetFileInformationByHandle reports.
  std::uint64_t h = high * 0x9e3779b97f4a7c15ULL;
  h ^= h >> 31;
  h ^= low;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

std::size_t parse_dir_info_records(std::span<const std::byte> buffer, DirInfoLayout layout,
                                   std::uint64_t volume_serial,
                                   const CompressedSize& compressed_size, EntrySink& sink) {
  const RecordLayout& at = record_layout(layout);
  std::size_t handed = 0;
  std::size_t pos = 0;
  FolderEntry entry;
  std::wstring name;
  for (;;) {
    if (pos > buffer.size() || buffer.size() - pos < at.name) return handed;
    const std::byte* record = buffer.data() + pos;
    const auto next = read_at<ULONG>(record, at.next);
    const auto name_bytes = read_at<ULONG>(record, at.name_length);
    if (name_bytes > buffer.size() - pos - at.name) return handed;
    name.assign(name_bytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), record + at.name, name.size() * sizeof(wchar_t));

    if (!is_dot_or_dot_dot(name)) {
      const auto attributes = read_at<ULONG>(record, at.attributes);
      // Without the reparse attribute the field holds something else (the
      // extended attributes' size of FILE_ID_BOTH_DIR_INFO).
      const auto tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                           ? read_at<ULONG>(record, at.reparse_tag)
                           : ULONG{0};
      const auto end_of_file = read_at<LONGLONG>(record, at.end_of_file);
      const auto low = at.file_id_bytes > 0 ? read_at<std::uint64_t>(record, at.file_id) : 0;
      const auto high = at.file_id_bytes == 16 ? read_at<std::uint64_t>(record, at.file_id + 8) : 0;
      const std::optional<std::uint64_t> index = index_of_file_id(low, high);

      entry = FolderEntry{};
      entry.is_symlink = is_link(attributes, tag);
      entry.is_dir = !entry.is_symlink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const std::uint64_t length = end_of_file < 0 ? 0 : static_cast<std::uint64_t>(end_of_file);
      entry.size = occupied_size(attributes, length, [&] { return compressed_size(name); });
      entry.has_identity = !entry.is_dir && index.has_value();
      entry.volume_serial = volume_serial;
      entry.file_index = index.value_or(0);
      // The listing tells no link counts: 0 sends a file to the walk's
      // record of files whose links are not known.
      entry.link_count = entry.has_identity ? 0 : 1;
      const std::string utf8 = narrow(name);
      sink.entry(entry, utf8);
      ++handed;
    }
    if (next == 0) return handed;
    pos += next;
  }
}

void append_dir_info_records(std::span<const std::byte> buffer, DirInfoLayout layout,
                             std::uint64_t volume_serial, const CompressedSize& compressed_size,
                             std::vector<FolderEntry>& out) {
  const std::string no_dir;
  Collect collect(out, no_dir);
  (void)parse_dir_info_records(buffer, layout, volume_serial, compressed_size, collect);
}

DirInfoOutcome read_dir_info(const ReadDirInfo& read, DirInfoLayout layout,
                             std::uint64_t volume_serial, const CompressedSize& compressed_size,
                             EntrySink& sink) {
  auto buffer = std::make_unique<std::byte[]>(kDirInfoBufferBytes);
  std::size_t handed = 0;
  for (bool first = true;; first = false) {
    const unsigned long error = read(std::span(buffer.get(), kDirInfoBufferBytes), first);
    if (error == ERROR_NO_MORE_FILES) return DirInfoOutcome::Listed;
    if (error != 0) {
      if (handed == 0) {
        return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
                       error == ERROR_NOT_SUPPORTED
                   ? DirInfoOutcome::Unsupported
                   : DirInfoOutcome::Failed;
      }
      // Read in part: the folder is not listed whole, and its reader is told
      // why, as a listing that fails part-way is on every system.
      sink.read_failed(win32_error(error));
      return DirInfoOutcome::Listed;
    }
    handed += parse_dir_info_records(std::span<const std::byte>(buffer.get(), kDirInfoBufferBytes),
                                     layout, volume_serial, compressed_size, sink);
  }
}

std::shared_ptr<VolumeFacts> volume_facts_of(void* handle) {
  auto facts = std::make_shared<VolumeFacts>();
  DWORD serial = 0;
  DWORD flags = 0;
  wchar_t file_system[MAX_PATH + 1] = {};
  if (handle != INVALID_HANDLE_VALUE &&
      ::GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr, &flags, file_system,
                                      MAX_PATH + 1)) {
    facts->known = true;
    facts->serial = serial;
    facts->flags = flags;
    facts->file_system = file_system;
  }
  return facts;
}

WindowsOpenFolder::WindowsOpenFolder(std::string path, void* handle,
                                     std::shared_ptr<VolumeFacts> volume, bool top)
    : OpenFolder(std::move(path)), handle(handle), volume(std::move(volume)), top(top) {}

WindowsOpenFolder::~WindowsOpenFolder() {
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

Result<std::shared_ptr<OpenFolder>> open_top_folder(const std::string& path, TopOpening how) {
  if (has_nul(path)) return nul_in_path();
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (how == TopOpening::AsItIs) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // The attributes too, so that the handle can tell what it holds
  // (still_a_folder); whoever may list a folder's parent may read them.
  Handle handle(::CreateFileW(wide(path).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                              flags, nullptr));
  if (how == TopOpening::AsItIs) {
    if (!handle.valid()) return fail(last_error());
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info)) {
      return fail(last_error());
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return fail(quoted(path) + " is a link, not a folder", Errc::AccessDenied);
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return fail(quoted(path) + " is not a folder", Errc::InvalidArgument);
    }
  }
  HANDLE held = handle.valid() ? handle.get() : INVALID_HANDLE_VALUE;
  std::shared_ptr<VolumeFacts> volume = volume_facts_of(held);
  (void)handle.release();
  return std::make_shared<WindowsOpenFolder>(path, held, std::move(volume),
                                             how == TopOpening::FollowingLinks);
}

Result<std::shared_ptr<OpenFolder>> open_folder_in(const WindowsOpenFolder& parent,
                                                   std::string_view name,
                                                   const FolderEntry* expected) {
  if (name.find('\0') != std::string_view::npos) return nul_in_path();
  std::string path;
  Handle handle(nullptr);
  if (name == "..") {
    // By the path's text: a long "\\?\" path takes ".." as a name.
    const std::vector<std::string_view> parts = path::components(parent.path);
    if (parts.size() < 2) return fail(std::string(kFolderChanged), Errc::NotFound);
    path = path::join_components(std::span(parts).first(parts.size() - 1));
    handle = open_folder_as_it_is(path);
    if (!handle.valid()) return fail(last_error());
  } else if (parent.handle == INVALID_HANDLE_VALUE) {
    // A top that could not be opened with backup semantics: by its path.
    path = name == "." ? parent.path : path::join(parent.path, name);
    handle = open_folder_as_it_is(path);
    if (!handle.valid()) return fail(last_error());
  } else {
    path = name == "." ? parent.path : path::join(parent.path, name);
    // "." is the parent itself: an empty name relative to its handle.
    const std::wstring wide_name = name == "." ? std::wstring() : wide(name);
    if (wide_name.size() > kMaxNameChars) return fail(std::string(kFolderChanged), Errc::NotFound);
    const NTSTATUS status = open_relative(
        parent.handle, wide_name, kFolderAccess, kShareAll, FILE_OPEN,
        FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, handle);
    // A file (or anything but a folder) in its place now.
    if (status == kNotADirectory) return fail(std::string(kFolderChanged), Errc::NotFound);
    if (!NT_SUCCESS(status)) return fail(nt_error(status));
  }
  // A reparse point in its place (a junction, a link) is never listed:
  // its own folder shows none of its target's entries, but it is not the
  // folder the parent's listing reported.
  if (Result<void> still = still_a_folder(handle.get()); !still)
    return fail(std::move(still.error()));
  if (expected != nullptr && expected->has_identity) {
    Result<FolderIdentity> identity = identity_of(handle.get());
    if (!identity || identity->volume_serial != expected->volume_serial ||
        identity->file_index != expected->file_index) {
      return fail(std::string(kFolderChanged), Errc::NotFound);
    }
  }
  HANDLE held = handle.get();
  (void)handle.release();
  return std::make_shared<WindowsOpenFolder>(std::move(path), held, parent.volume, false);
}

Result<FolderEntry> open_folder_facts(const WindowsOpenFolder& folder) {
  if (folder.handle == INVALID_HANDLE_VALUE) {
    return fail("the folder is not held open", Errc::InvalidArgument);
  }
  Result<FolderIdentity> identity = identity_of(folder.handle);
  if (!identity) return fail(std::move(identity.error()));
  FolderEntry entry;
  entry.is_dir = true;
  entry.has_identity = true;
  entry.volume_serial = identity->volume_serial;
  entry.file_index = identity->file_index;
  entry.link_count = 1;
  entry.size = identity->length;
  return entry;
}

Result<void> read_open_folder(const WindowsOpenFolder& folder, EntrySink& sink) {
  VolumeFacts& volume = *folder.volume;
  const auto by_path = [&] {
    return folder.top ? read_folder_std(folder.path, sink) : read_held_folder_full(folder, sink);
  };
  if (folder.handle == INVALID_HANDLE_VALUE || !volume.known) return by_path();
  const CompressedSize compressed = [&](std::wstring_view name) {
    return compressed_size_in(folder.handle, name);
  };
  // Moves the volume on from the class it refused (once: whichever folder
  // finds out first).
  const auto refused = [&](ListingClass tried, ListingClass next) {
    ListingClass expected = tried;
    (void)volume.listing.compare_exchange_strong(expected, next, std::memory_order_relaxed);
  };
  const auto learnt = [&](ListingClass found) {
    ListingClass expected = ListingClass::Unknown;
    (void)volume.listing.compare_exchange_strong(expected, found, std::memory_order_relaxed);
  };
  ListingClass listing = volume.listing.load(std::memory_order_relaxed);
  if (listing == ListingClass::Unknown || listing == ListingClass::IdExtd) {
    const DirInfoOutcome outcome = read_dir_info(
        [&](std::span<std::byte> buffer, bool) -> unsigned long {
          if (::GetFileInformationByHandleEx(folder.handle, FileIdExtdDirectoryInfo, buffer.data(),
                                             static_cast<DWORD>(buffer.size()))) {
            return 0;
          }
          return ::GetLastError();
        },
        DirInfoLayout::IdExtd, volume.serial, compressed, sink);
    if (outcome == DirInfoOutcome::Listed) {
      learnt(ListingClass::IdExtd);
      return {};
    }
    if (outcome == DirInfoOutcome::Failed) return by_path();
    // A handle that is not a folder refuses every class: not the volume's doing.
    if (Result<void> still = still_a_folder(folder.handle); !still) return still;
    refused(listing, ListingClass::IdBoth);
    listing = ListingClass::IdBoth;
  }
  if (listing == ListingClass::IdBoth) {
    const DirInfoOutcome outcome = read_dir_info(
        restarting_reader(folder.handle, FileIdBothDirectoryRestartInfo, FileIdBothDirectoryInfo),
        DirInfoLayout::IdBoth, volume.serial, compressed, sink);
    if (outcome == DirInfoOutcome::Listed) {
      learnt(ListingClass::IdBoth);
      return {};
    }
    if (outcome == DirInfoOutcome::Unsupported) {
      if (Result<void> still = still_a_folder(folder.handle); !still) return still;
      refused(ListingClass::IdBoth, ListingClass::Standard);
    }
  }
  return by_path();
}

Result<std::vector<FolderEntry>> list_open_folder(const WindowsOpenFolder& folder) {
  std::vector<FolderEntry> entries;
  Collect collect(entries, folder.path);
  if (Result<void> read = read_open_folder(folder, collect); !read) {
    return fail(std::move(read.error()));
  }
  return entries;
}

Result<std::vector<FolderEntry>> list_folder_ntfs(const std::string& path) {
  Result<std::shared_ptr<OpenFolder>> opened = open_top_folder(path, TopOpening::FollowingLinks);
  if (!opened) return fail(std::move(opened.error()));
  return list_open_folder(static_cast<const WindowsOpenFolder&>(**opened));
}

Result<std::vector<FolderEntry>> list_folder_std(const std::string& path) {
  std::vector<FolderEntry> entries;
  Collect collect(entries, path);
  if (Result<void> read = read_folder_std(path, collect); !read)
    return fail(std::move(read.error()));
  return entries;
}

Result<void> read_folder_std(const std::string& path, EntrySink& sink) {
  if (has_nul(path)) return nul_in_path();
  WIN32_FIND_DATAW data{};
  DWORD error = 0;
  bool empty = false;
  Search search(find_first(path, data, error, empty));
  if (!search.valid()) {
    if (empty) {
      standard_listings().fetch_add(1, std::memory_order_relaxed);
      return {};
    }
    return fail(win32_error(error));
  }
  // Relaxed: a count for reports; nothing else is ordered by it.
  standard_listings().fetch_add(1, std::memory_order_relaxed);

  const std::wstring folder = wide(path);
  for (;;) {
    const std::wstring_view name(data.cFileName);
    if (!is_dot_or_dot_dot(name)) {
      const FolderEntry entry = entry_facts(narrow(join_wide(folder, name)), data.dwFileAttributes,
                                            reported_tag(data), reported_size(data));
      sink.entry(entry, narrow(name));
    }
    if (!::FindNextFileW(search.get(), &data)) {
      const DWORD last = ::GetLastError();
      if (last != ERROR_NO_MORE_FILES) sink.read_failed(win32_error(last));
      return {};
    }
  }
}

Result<void> read_held_folder_full(const WindowsOpenFolder& folder, EntrySink& sink) {
  if (folder.handle == INVALID_HANDLE_VALUE) return fail(std::string(kFolderChanged), Errc::NotFound);
  if (Result<void> still = still_a_folder(folder.handle); !still) return still;
  // Relaxed: a count for reports; nothing else is ordered by it.
  standard_listings().fetch_add(1, std::memory_order_relaxed);
  // The volume's serial comes with each identity.
  const CompressedSize compressed = [&](std::wstring_view name) {
    return compressed_size_in(folder.handle, name);
  };
  IdentifyRelative identify(folder.handle, sink);
  const ReadDirInfo read =
      restarting_reader(folder.handle, FileFullDirectoryRestartInfo, FileFullDirectoryInfo);
  unsigned long error = 0;
  const DirInfoOutcome outcome = read_dir_info(
      [&](std::span<std::byte> buffer, bool first) { return error = read(buffer, first); },
      DirInfoLayout::Full, 0, compressed, identify);
  if (outcome == DirInfoOutcome::Listed) return {};
  // Nothing was handed on: the system's own answer is the folder's failure.
  return fail(win32_error(error));
}

long open_relative(HANDLE folder, std::wstring_view name, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition, std::uint32_t options, Handle& out) {
  const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  UNICODE_STRING unicode_name{bytes, bytes, const_cast<PWSTR>(name.data())};
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &unicode_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE file = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&file, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(status)) out = Handle(file);
  return status;
}

std::optional<Identity> file_identity(const std::string& path) {
  Handle file = open_for_facts(path, false);
  if (!file.valid()) return std::nullopt;
  Result<OpenItemFacts> facts = facts_of_open_item(file.get());
  if (!facts) return std::nullopt;
  return Identity{facts->item.volume_serial, facts->item.file_index, facts->link_count};
}

FolderEntry entry_facts(const std::string& path, std::uint32_t attributes,
                        std::uint32_t reparse_tag, std::uint64_t size) {
  FolderEntry entry;
  entry.is_symlink = is_link(attributes, reparse_tag);
  entry.is_dir = !entry.is_symlink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!entry.is_dir) {
    if (auto identity = file_identity(path)) {
      entry.has_identity = true;
      entry.volume_serial = identity->volume_serial;
      entry.file_index = identity->file_index;
      entry.link_count = identity->link_count;
    }
  }
  entry.size = occupied_size(attributes, size, [&] { return compressed_size_of(wide(path)); });
  return entry;
}

Result<FolderEntry> path_facts(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  return facts_of_handle(path, true);
}

Result<FolderEntry> link_facts(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  return facts_of_handle(path, false);
}

Result<CappedListing> list_folder_capped(const std::string& path, std::size_t limit) {
  if (has_nul(path)) return nul_in_path();
  WIN32_FIND_DATAW data{};
  DWORD error = 0;
  bool empty = false;
  Search search(find_first(path, data, error, empty));
  CappedListing listing;
  if (!search.valid()) {
    if (empty) return listing;
    return fail(win32_error(error));
  }
  const std::wstring folder = wide(path);
  for (;;) {
    const std::wstring_view name(data.cFileName);
    if (!is_dot_or_dot_dot(name)) {
      if (listing.entries.size() == limit) {
        listing.more = true;
        return listing;
      }
      listing.entries.push_back(
          CappedEntry{narrow(name), link_facts(narrow(join_wide(folder, name)))});
    }
    if (!::FindNextFileW(search.get(), &data)) {
      const DWORD last = ::GetLastError();
      if (last != ERROR_NO_MORE_FILES) return fail(win32_error(last));
      return listing;
    }
  }
}

Result<std::wstring> final_path(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  Handle file(::CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return fail(last_error());
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(file.get(), out.data(), static_cast<DWORD>(out.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return fail(last_error());
    if (length < out.size()) {
      out.resize(length);
      return out;
    }
    out.resize(length);  // the size needed, with the terminating NUL
  }
}

Result<std::string> canonicalize(const std::string& path) {
  auto final = final_path(path);
  if (!final) return fail(std::move(final.error()));
  std::wstring_view text = *final;
  if (text.starts_with(LR"(\\?\)") && !text.starts_with(LR"(\\?\UNC\)")) text.remove_prefix(4);
  return narrow(text);
}

}  // namespace tessarine::fs::windows
