/*
 * Builds real folders, files, hard links, symbolic links and junctions through Win32 calls under
 * one randomly named root, which the constructor makes and the destructor deletes. Callers pass
 * names relative to that root; path() turns them into full UTF-8 paths, and wide() converts these
 * for the system calls. Failures to make folders, files or hard links fail the running test, while
 * the two reparse-point makers return false so that a caller can decide.
 */
#include "fs/windows/windows_temp_tree.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fs/windows/elevation.h"
#include "fs/windows/text.h"

namespace tessarine::testing {
namespace {

using fs::windows::narrow;
using fs::windows::wide;

// The reparse data of a junction (REPARSE_DATA_BUFFER's mount-point form).
struct MountPointReparse {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  wchar_t paths[1];
};

// Deletes depth first, since RemoveDirectoryW takes only empty folders. Attributes are reset
// before each deletion because a read-only entry would refuse it.
void remove_tree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // GetFileAttributesW describes a link itself, not its target, so this test keeps the recursion
  // from emptying a folder outside the tree.
  if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW data{};
    HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name(data.cFileName);
        if (name != L"." && name != L"..") remove_tree(path + L"\\" + data.cFileName);
      } while (::FindNextFileW(search, &data));
      ::FindClose(search);
    }
  }
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // A folder link or junction also carries the directory attribute and goes through
  // RemoveDirectoryW, which removes the link and leaves its target.
  if (folder) {
    ::RemoveDirectoryW(path.c_str());
  } else {
    ::DeleteFileW(path.c_str());
  }
}

}  // namespace

WindowsTempTree::WindowsTempTree() {
  auto temp = fs::windows::temporary_folder();
  // EXPECT rather than ASSERT, whose bare return does not compile in a constructor.
  EXPECT_TRUE(temp.has_value());
  std::random_device random;
  root_ = temp.value_or("C:\\") + "tessarine-test-" + std::to_string(random()) +
          std::to_string(random());
  // Fails if the name already exists, so a collision is reported.
  EXPECT_TRUE(::CreateDirectoryW(wide(root_).c_str(), nullptr)) << root_;
}

WindowsTempTree::~WindowsTempTree() { remove_tree(wide(root_)); }

std::string WindowsTempTree::path(std::string_view rel) const {
  std::string out = root_;
  if (rel.empty()) return out;
  out += '\\';
  for (const char c : rel) out += c == '/' ? '\\' : c;
  return out;
}

void WindowsTempTree::make_dir(std::string_view rel) {
  ASSERT_TRUE(::CreateDirectoryW(wide(path(rel)).c_str(), nullptr)) << path(rel);
}

void WindowsTempTree::write_file(std::string_view rel, std::uint64_t bytes) {
  HANDLE file = ::CreateFileW(wide(path(rel)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path(rel);
  std::vector<char> chunk(64 * 1024, 'x');
  while (bytes > 0) {
    // 100000 bytes, for example, go out as 65536 and then 34464.
    const DWORD n = static_cast<DWORD>(bytes < chunk.size() ? bytes : chunk.size());
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, chunk.data(), n, &written, nullptr));
    bytes -= written;
  }
  ::CloseHandle(file);
}

void WindowsTempTree::make_hard_link(std::string_view existing_rel, std::string_view link_rel) {
  ASSERT_TRUE(
      ::CreateHardLinkW(wide(path(link_rel)).c_str(), wide(path(existing_rel)).c_str(), nullptr))
      << ::GetLastError();
}

bool WindowsTempTree::make_folder_symlink(std::string_view target_rel, std::string_view link_rel) {
  return ::CreateSymbolicLinkW(
             wide(path(link_rel)).c_str(), wide(path(target_rel)).c_str(),
             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

bool WindowsTempTree::make_junction(std::string_view target_rel, std::string_view link_rel) {
  const std::wstring link = wide(path(link_rel));
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  const std::wstring target = wide(path(target_rel));
  // The substitute name is what the system resolves and needs the NT prefix; the print name is the
  // plain path for display.
  const std::wstring substitute = L"\\??\\" + target;
  const std::size_t paths_bytes = (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t);
  // offsetof leaves out the one-element array and the struct's tail padding, which sizeof would
  // count.
  std::vector<std::byte> buffer(offsetof(MountPointReparse, paths) + paths_bytes);
  auto* data = reinterpret_cast<MountPointReparse*>(buffer.data());
  data->tag = IO_REPARSE_TAG_MOUNT_POINT;
  // The length excludes the first 8 bytes (tag, length, reserved). For the target C:\t, the paths
  // take 28 bytes, the buffer 44, and this is 36.
  data->data_length = static_cast<WORD>(buffer.size() - 8);
  data->substitute_offset = 0;
  data->substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // Offsets and lengths are in bytes; lengths omit the terminating null, but this offset steps
  // over it: 18 for C:\t.
  data->print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  data->print_length = static_cast<WORD>(target.size() * sizeof(wchar_t));
  std::memcpy(data->paths, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(data->paths + substitute.size() + 1, target.c_str(),
              (target.size() + 1) * sizeof(wchar_t));
  // Backup semantics are required to open a folder at all.
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL ok =
      ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(handle);
  // Leaves no ordinary folder standing under the junction's name.
  if (!ok) ::RemoveDirectoryW(link.c_str());
  return ok != 0;
}

}  // namespace tessarine::testing
