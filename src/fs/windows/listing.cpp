#include "fs/windows/listing.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "base/log.h"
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

// The facts of an open file: its attributes, reparse tag and identity. A
// folder (reached not as a link) carries no identity, as in listings.
Result<FolderEntry> facts_of_handle(const std::string& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle file(
      ::CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) return fail(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return fail(last_error());
  std::uint32_t tag = 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag_info,
                                       sizeof tag_info)) {
      tag = tag_info.ReparseTag;
    }
  }
  const std::uint32_t attributes = info.dwFileAttributes;
  FolderEntry entry;
  entry.is_symlink = is_link(attributes, tag);
  entry.is_dir = !entry.is_symlink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!entry.is_dir) {
    entry.has_identity = true;
    entry.volume_serial = info.dwVolumeSerialNumber;
    entry.file_index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    entry.link_count = info.nNumberOfLinks;
  }
  const std::uint64_t length =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  entry.size = occupied_size(attributes, length, [&] { return compressed_size_of(wide(path)); });
  return entry;
}

}  // namespace

void append_dir_info_records(std::span<const std::byte> buffer, std::uint64_t volume_serial,
                             const CompressedSize& compressed_size, std::vector<FolderEntry>& out) {
  constexpr std::size_t kNameOffset = offsetof(FILE_ID_EXTD_DIR_INFO, FileName);
  std::size_t pos = 0;
  for (;;) {
    if (pos > buffer.size() || buffer.size() - pos < kNameOffset) return;
    const std::byte* record = buffer.data() + pos;
    const auto next = read_at<ULONG>(record, offsetof(FILE_ID_EXTD_DIR_INFO, NextEntryOffset));
    const auto name_bytes = read_at<ULONG>(record, offsetof(FILE_ID_EXTD_DIR_INFO, FileNameLength));
    if (name_bytes > buffer.size() - pos - kNameOffset) return;
    std::wstring name(name_bytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), record + kNameOffset, name.size() * sizeof(wchar_t));

    if (!is_dot_or_dot_dot(name)) {
      const auto attributes =
          read_at<ULONG>(record, offsetof(FILE_ID_EXTD_DIR_INFO, FileAttributes));
      const auto tag = read_at<ULONG>(record, offsetof(FILE_ID_EXTD_DIR_INFO, ReparsePointTag));
      const auto end_of_file =
          read_at<LONGLONG>(record, offsetof(FILE_ID_EXTD_DIR_INFO, EndOfFile));
      const auto file_id = read_at<FILE_ID_128>(record, offsetof(FILE_ID_EXTD_DIR_INFO, FileId));

      FolderEntry& entry = out.emplace_back();
      entry.is_symlink = is_link(attributes, tag);
      entry.is_dir = !entry.is_symlink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const std::uint64_t length = end_of_file < 0 ? 0 : static_cast<std::uint64_t>(end_of_file);
      entry.size = occupied_size(attributes, length, [&] { return compressed_size(name); });
      entry.has_identity = !entry.is_dir;
      entry.volume_serial = volume_serial;
      // The low 64 bits of the 128-bit id, as NTFS numbers its files.
      std::uint64_t index = 0;
      std::memcpy(&index, file_id.Identifier, sizeof index);
      entry.file_index = index;
      entry.link_count = entry.is_dir ? 1 : 0;
      entry.name = narrow(name);
    }
    if (next == 0) return;
    pos += next;
  }
}

std::optional<std::vector<FolderEntry>> read_dir_info_listing(const ReadDirInfo& read,
                                                              std::uint64_t volume_serial,
                                                              const CompressedSize& compressed_size,
                                                              const std::string& dir) {
  auto buffer = std::make_unique<std::byte[]>(kDirInfoBufferBytes);
  std::vector<FolderEntry> entries;
  for (;;) {
    const unsigned long error = read(std::span(buffer.get(), kDirInfoBufferBytes));
    if (error == ERROR_NO_MORE_FILES) return entries;
    if (error != 0) {
      if (entries.empty()) return std::nullopt;
      log::warn(kLogTarget, "error listing folder: " + win32_error(error).chain(), {{"dir", dir}});
      return entries;
    }
    append_dir_info_records(std::span<const std::byte>(buffer.get(), kDirInfoBufferBytes),
                            volume_serial, compressed_size, entries);
  }
}

Result<std::vector<FolderEntry>> list_folder_ntfs(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  const std::wstring folder = wide(path);
  Handle handle(::CreateFileW(folder.c_str(), SYNCHRONIZE | FILE_LIST_DIRECTORY, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return list_folder_std(path);

  DWORD serial = 0;
  wchar_t file_system[32] = {};
  if (!::GetVolumeInformationByHandleW(handle.get(), nullptr, 0, &serial, nullptr, nullptr,
                                       file_system, 32) ||
      std::wstring_view(file_system) != L"NTFS") {
    return list_folder_std(path);
  }
  auto entries = read_dir_info_listing(
      [&](std::span<std::byte> buffer) -> unsigned long {
        if (::GetFileInformationByHandleEx(handle.get(), FileIdExtdDirectoryInfo, buffer.data(),
                                           static_cast<DWORD>(buffer.size()))) {
          return 0;
        }
        return ::GetLastError();
      },
      serial, [&](std::wstring_view name) { return compressed_size_of(join_wide(folder, name)); },
      path);
  if (!entries) return list_folder_std(path);
  return std::move(*entries);
}

Result<std::vector<FolderEntry>> list_folder_std(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  WIN32_FIND_DATAW data{};
  DWORD error = 0;
  bool empty = false;
  Search search(find_first(path, data, error, empty));
  if (!search.valid()) {
    if (empty) {
      standard_listings().fetch_add(1, std::memory_order_relaxed);
      return std::vector<FolderEntry>{};
    }
    return fail(win32_error(error));
  }
  // Relaxed: a count for reports; nothing else is ordered by it.
  standard_listings().fetch_add(1, std::memory_order_relaxed);

  std::vector<FolderEntry> entries;
  for (;;) {
    const std::wstring_view name(data.cFileName);
    if (!is_dot_or_dot_dot(name)) {
      std::string utf8 = narrow(name);
      FolderEntry entry = entry_facts(narrow(join_wide(wide(path), name)), data.dwFileAttributes,
                                      reported_tag(data), reported_size(data));
      entry.name = std::move(utf8);
      entries.push_back(std::move(entry));
    }
    if (!::FindNextFileW(search.get(), &data)) {
      const DWORD last = ::GetLastError();
      if (last != ERROR_NO_MORE_FILES) {
        log::warn(kLogTarget, "error reading entry: " + win32_error(last).chain(), {{"dir", path}});
      }
      return entries;
    }
  }
}

std::optional<Identity> file_identity(const std::string& path) {
  Handle file(::CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                  info.nNumberOfLinks};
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
