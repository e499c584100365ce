// The walk on real folders through the Windows platform, checked against an
// independent FindFirstFileW walk of the same tree.
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "disk/scan.h"
#include "disk/scan_support.h"
#include "fs/platform.h"
#include "fs/walking_platform.h"
#include "fs/windows/handle.h"
#include "fs/windows/listing.h"
#include "fs/windows/text.h"
#include "fs/windows/windows_temp_tree.h"

namespace tessarine::disk {
namespace {

using fs::windows::wide;
using tessarine::testing::WindowsTempTree;
using testing::Finished;
using testing::make_scan;
using testing::walk_to_end;

// What a scan must find: every file's length (nothing here is compressed or
// sparse) and the folder entries' own sizes below the root; a file with more
// than one link counts once, by volume serial and file index.
struct Expected {
  std::uint64_t files = 0;
  // Counts the names met after a file's first one: a file with three names adds 1 to files and 2
  // here.
  std::uint64_t hard_links = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
};

using FileId = std::pair<std::uint64_t, std::uint64_t>;

// Adds this folder and what lies below it to out. The whole recursion shares linked, since the
// names of one file can lie in different folders. The function returns void because ASSERT_*
// leaves it with a plain return, which ends this call only.
void expected_walk(const std::wstring& dir, std::set<FileId>& linked, Expected& out) {
  ++out.folders;
  WIN32_FIND_DATAW data{};
  HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // Subfolders are gathered first and walked after FindClose, so one search handle is open at a
  // time however deep the tree goes.
  std::vector<std::wstring> subfolders;
  do {
    const std::wstring name = data.cFileName;
    // Following . or .. would recurse without end. In a do-while loop continue still evaluates the
    // condition, so FindNextFileW moves on to the next entry.
    if (name == L"." || name == L"..") continue;
    const std::wstring path = dir + L"\\" + name;
    // The cast has to come before the shift: nFileSizeHigh is 32 bits wide, and shifting it by 32
    // in that type is undefined.
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // A folder's own size comes from its parent's listing, which is why the root's size is left
    // out.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      subfolders.push_back(path);
      out.bytes += size;
      continue;
    }
    // The find data holds no link count, so the file is opened to ask for it. The reparse flag
    // opens a link itself and not its target.
    HANDLE file = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL got = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    // Checked after CloseHandle, so the return of a failed assertion leaves no file handle open.
    ASSERT_TRUE(got);
    const FileId id{info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    // insert runs only for files with several links, and its second is false when the id is
    // already in the set. The first name met falls through and counts as the file, whichever
    // folder it is in.
    if (info.nNumberOfLinks > 1 && !linked.insert(id).second) {
      ++out.hard_links;
      continue;
    }
    ++out.files;
    out.bytes += size;
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  for (const std::wstring& sub : subfolders) expected_walk(sub, linked, out);
}

Expected expected_for(const std::string& root) {
  std::set<FileId> linked;
  Expected out;
  expected_walk(wide(root), linked, out);
  return out;
}

TEST(WindowsWalk, AgreesWithAnIndependentWalkAndCountsHardLinksOnce) {
  WindowsTempTree tree;
  // n runs on across the folders, so the seven sizes cycle through 96 files (8 folders of 12): 13
  // full rounds of 44206 bytes, then 0, 10, 100, 1000 and 4096, make 579884.
  const std::uint64_t sizes[] = {0, 10, 100, 1000, 4096, 9000, 30000};
  int n = 0;
  const std::string dirs[] = {"a",    "a\\b",       "a\\b\\c", "d",
                              "d\\e", "space name", "näme",    "näme\\ünïcode"};
  for (const std::string& dir : dirs) {
    tree.make_dir(dir);
    for (int k = 0; k < 12; ++k, ++n) {
      tree.write_file(dir + "\\f" + std::to_string(k) + ".dat", sizes[n % 7]);
    }
  }
  // Both linked files are 1000 bytes long (their n is 3 and 17, each leaving 3 modulo 7), so
  // taking the three extra names for files would add 3000 bytes.
  tree.make_hard_link("a\\f3.dat", "d\\linked.dat");
  tree.make_hard_link("a\\f3.dat", "d\\e\\linked-again.dat");
  tree.make_hard_link("a\\b\\f5.dat", "a\\b\\f5-twin.dat");
  tree.make_dir("empty");
  tree.make_dir("empty\\inner");

  Finished finished;
  auto scan = make_scan(tree.path(), finished, fs::make_platform());
  auto state = walk_to_end(scan, finished, {}, std::chrono::seconds(120));
  ASSERT_TRUE(state);
  ASSERT_EQ(debug_text(*state), "Complete");

  const Expected expected = expected_for(tree.path());
  // Checks the reference itself: if it missed the links, a scan that missed them too would agree
  // with it.
  EXPECT_EQ(expected.hard_links, 3u);
  EXPECT_EQ(scan->counters.file_count.load(), expected.files);
  EXPECT_EQ(scan->counters.hard_link_count.load(), expected.hard_links);
  EXPECT_EQ(scan->counters.folder_count.load(), expected.folders);
  EXPECT_EQ(total_size(*scan->tree.load()), expected.bytes);
  EXPECT_EQ(scan->scanned_bytes.load(), expected.bytes);
  const NodePtr root = scan->tree.load();
  const NodePtr unicode = testing::child(testing::child(root, "näme"), "ünïcode");
  ASSERT_TRUE(unicode);
}

TEST(WindowsWalk, ARescanOfASubfolderReplacesThatFolder) {
  WindowsTempTree tree;
  tree.make_dir("a");
  tree.make_dir("a\\b");
  tree.write_file("a\\b\\one.dat", 1000);
  Finished finished;
  auto scan = make_scan(tree.path(), finished, fs::make_platform());
  auto state = walk_to_end(scan, finished, {}, std::chrono::seconds(120));
  ASSERT_TRUE(state);
  ASSERT_EQ(debug_text(*state), "Complete");
  const std::uint64_t before = total_size(*scan->tree.load());

  tree.write_file("a\\b\\two.dat", 5000);
  state = walk_to_end(scan, finished, tree.path("a\\b"), std::chrono::seconds(120));
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  // A rescan that added to the old folder instead of replacing it would count one.dat again and
  // give before + 6000.
  EXPECT_EQ(total_size(*scan->tree.load()), before + 5000);
}

TEST(WindowsWalk, RescansCountAFileLinkedFromAnotherFolderOnce) {
  WindowsTempTree tree;
  tree.make_dir("a");
  tree.make_dir("b");
  tree.make_dir("b\\deep");
  tree.make_dir("c");
  tree.write_file("a\\shared.dat", 5000);
  tree.make_hard_link("a\\shared.dat", "b\\deep\\linked.dat");
  tree.write_file("a\\own.dat", 100);
  tree.write_file("b\\own.dat", 20);
  tree.write_file("c\\own.dat", 3);
  Finished finished;
  auto scan = make_scan(tree.path(), finished, fs::make_platform());
  auto state = walk_to_end(scan, finished, {}, std::chrono::seconds(120));
  ASSERT_TRUE(state);
  ASSERT_EQ(debug_text(*state), "Complete");
  // The sum is 5000 + 100 + 20 + 3, with nothing from the folder entries. The own files fill
  // different decimal digits, so a wrong total tells what happened: 10123 means shared.dat was
  // counted twice, 123 not at all.
  const std::uint64_t bytes = expected_for(tree.path()).bytes;
  ASSERT_EQ(bytes, 5123u);
  EXPECT_EQ(total_size(*scan->tree.load()), bytes);
  EXPECT_EQ(scan->counters.hard_link_count.load(), 1u);

  // Whichever folder counted the file, rescanning either (or the folder
  // below, or a folder holding neither name) counts it once.
  for (const char* folder : {"b", "a", "b\\deep", "a", "c", "b", "b"}) {
    SCOPED_TRACE(folder);
    state = walk_to_end(scan, finished, tree.path(folder), std::chrono::seconds(120));
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_EQ(total_size(*scan->tree.load()), bytes);
  }

  // One name gone: once both folders are walked again, the other counts it.
  ASSERT_TRUE(::DeleteFileW(wide(tree.path("a\\shared.dat")).c_str()));
  // Folder a has lost its name and b still holds one, so the total is checked only when both are
  // done; after a alone the 5000 bytes may be in neither.
  for (const char* folder : {"a", "b"}) {
    state = walk_to_end(scan, finished, tree.path(folder), std::chrono::seconds(120));
    ASSERT_TRUE(state);
  }
  EXPECT_EQ(total_size(*scan->tree.load()), bytes);
  EXPECT_EQ(expected_for(tree.path()).bytes, bytes);

  // A whole rescan starts afresh.
  state = walk_to_end(scan, finished, {}, std::chrono::seconds(120));
  ASSERT_TRUE(state);
  EXPECT_EQ(total_size(*scan->tree.load()), bytes);
}

// The Windows platform, but the folder named "broken" is read as its
// listing reads a folder's records (windows::read_dir_info) from a read that
// fails after the first buffer, as a device error part-way would.
class FailingPartWay final : public fs::WalkingPlatform {
 public:
  FailingPartWay() : fs::WalkingPlatform(fs::make_platform()) {}

  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    // The leading backslash makes the whole last name match, so a folder called "unbroken" would
    // go to the real platform.
    if (!folder.path.ends_with("\\broken")) return inner().read_open_folder(folder, sink);
    // A reference cast throws std::bad_cast on another type, so the folder must be one that the
    // Windows platform opened.
    const auto& held = dynamic_cast<const fs::windows::WindowsOpenFolder&>(folder);
    // Returns 0 for a filled buffer, else a Win32 error code. The first call reads real records,
    // so entries are already in hand when the second one fails with ERROR_IO_DEVICE, which is
    // error 1117.
    const fs::windows::ReadDirInfo read = [&](std::span<std::byte> buffer,
                                              bool first) -> unsigned long {
      if (!first) return ERROR_IO_DEVICE;
      // The information class has to match DirInfoLayout::IdBoth below, which says how the records
      // in the buffer are laid out.
      return ::GetFileInformationByHandleEx(held.handle, FileIdBothDirectoryInfo, buffer.data(),
                                            static_cast<DWORD>(buffer.size()))
                 ? 0
                 : ::GetLastError();
    };
    const fs::windows::DirInfoOutcome outcome = fs::windows::read_dir_info(
        read, fs::windows::DirInfoLayout::IdBoth, held.volume->serial,
        [](std::wstring_view) { return std::optional<std::uint64_t>(); }, sink);
    // The failure shows neither in this outcome nor in the returned value, so the scan can't learn
    // of it from either.
    EXPECT_EQ(outcome, fs::windows::DirInfoOutcome::Listed);
    return {};
  }
};

TEST(WindowsWalk, AFolderWhoseListingFailsPartWayIsUnreadableWithItsReason) {
  WindowsTempTree tree;
  tree.make_dir("broken");
  tree.make_dir("broken\\inner");
  for (int k = 0; k < 5; ++k) tree.write_file("broken\\f" + std::to_string(k) + ".dat", 1000);
  tree.make_dir("whole");
  tree.write_file("whole\\one.dat", 300);
  log::CaptureSink logged;
  Finished finished;
  auto scan = make_scan(tree.path(), finished, std::make_shared<FailingPartWay>());
  auto state = walk_to_end(scan, finished, {}, std::chrono::seconds(120));
  ASSERT_TRUE(state);
  ASSERT_EQ(debug_text(*state), "Complete");

  // What was read of it is not published as if it were the whole folder.
  const NodePtr root = scan->tree.load();
  const NodePtr broken = testing::child(root, "broken");
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->unreadable);
  EXPECT_TRUE(broken->children.empty());
  // Zero, and not a part of the 5000 bytes that lie in the folder.
  EXPECT_EQ(total_size(*broken), 0u);
  const NodePtr whole = testing::child(root, "whole");
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->unreadable);
  EXPECT_EQ(total_size(*whole), 300u);
  // Its reason: the system's error, told with the folder.
  const auto warnings = logged.matching("error reading entry: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].message.find("(os error 1117)"), std::string::npos) << warnings[0].message;
  ASSERT_FALSE(warnings[0].fields.empty());
  EXPECT_EQ(warnings[0].fields[0].second, tree.path("broken"));
}

}  // namespace
}  // namespace tessarine::disk
