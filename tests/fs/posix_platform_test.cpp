/*
 * Builds small trees in a temporary folder, reads them through PosixPlatform and compares the
 * answers with what the system reports directly through lstat, stat and statfs, or with values
 * known from building the tree. The tests move from whole listings and single path lookups to
 * capped listings, then to folders opened relative to a parent, where the caller states which
 * folder it expects. The fixture gives each test its own tree and platform, but some state belongs
 * to the process: the descriptor limit, the environment and the count of standard listings. Tests
 * that change the first two restore them, and tests of the count compare it before and after, so
 * other listings must not run meanwhile.
 */
#include "fs/posix/posix_platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "fs/forwarding_platform.h"
#include "fs/path.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace tessarine::fs {
namespace {

using testing::allocated_size;
using testing::TempTree;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// The listing as a map by name, failing the test on an error.
std::map<std::string, FolderEntry> list_by_name(Platform& platform, const std::string& dir) {
  // A function that returns a value cannot use ASSERT, so a failed listing is recorded and an
  // empty map returned. Callers that look up names with `[]` then get default entries, which is
  // why many check the size first.
  auto listing = platform.list_folder(dir);
  EXPECT_TRUE(listing.has_value()) << (listing ? "" : listing.error().chain());
  std::map<std::string, FolderEntry> out;
  if (!listing) return out;
  for (const FolderEntry& e : *listing) {
    // emplace refuses a name it already holds, so a folder entry delivered twice fails here
    // instead of being merged silently by the map.
    EXPECT_TRUE(out.emplace(e.name, e).second) << "listed twice: " << e.name;
  }
  return out;
}

// Device, inode and link count widened to 64 bits, to compare directly with the fields of
// FolderEntry.
struct StatIdentity {
  std::uint64_t dev, ino, nlink;
};

// Uses lstat so that a symbolic link gives its own inode, not its target's. On failure the
// expectation is recorded and the zeroed struct is returned.
StatIdentity lstat_identity(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_nlink)};
}

// Checks one failure in each form a caller can see it: the general kind, the raw errno and the
// text. For ENOENT the text must end in ` (os error 2)`. The ASSERT leaves only this helper, so
// the calling test runs on after it.
void expect_os_error(const Error& error, int err, Errc kind) {
  EXPECT_EQ(error.code(), kind);
  ASSERT_NE(error.os_error(), nullptr) << error.chain();
  EXPECT_EQ(error.os_error()->code, err);
  EXPECT_EQ(error.chain(), errno_error(err).chain());
  EXPECT_TRUE(error.chain().ends_with(" (os error " + std::to_string(err) + ")")) << error.chain();
}

// GoogleTest builds a fresh fixture for each test, so no files carry over from one to another. The
// platform is declared after the tree and is thus destroyed before it.
class PosixPlatformTest : public ::testing::Test {
 protected:
  TempTree tree;
  PosixPlatform platform;
};

TEST_F(PosixPlatformTest, AFullDescriptorTableCountsAsTheWholeLimit) {
  const std::uint64_t open_now = platform.open_descriptors();
  // Standard input, output and error account for the three.
  EXPECT_GE(open_now, 3u);
  // The soft limit lowered to the lowest free descriptor: not one more opens,
  // and the count, which needs one of its own, cannot be taken.
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit full = was;
  // The limit is one above the highest number a new descriptor may take. If the lowest free one is
  // 5, then 0 to 4 are in use and a limit of 5 leaves no number for another open.
  full.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &full), 0);
  // Both answers are only stored here and checked once the old limit is back. An ASSERT failing in
  // between would return early and leave the rest of the process unable to open files.
  const std::uint64_t limit = platform.open_file_limit();
  const std::uint64_t in_use = platform.open_descriptors();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(limit, static_cast<std::uint64_t>(lowest));
  // With the table full the count cannot open what it needs, and reporting the limit itself tells
  // the caller that nothing is left. A zero or an error value would read as plenty of room.
  EXPECT_EQ(in_use, limit);
}

TEST_F(PosixPlatformTest, MakePlatformIsTheLinuxListing) {
  auto native = make_platform();
  ASSERT_NE(native, nullptr);
  EXPECT_NE(dynamic_cast<PosixPlatform*>(native.get()), nullptr);
}

// Two names of one inode must be recognizable as such, so that a caller can avoid counting the
// file twice. The pair of volume_serial and file_index does this, and link_count says when it is
// worth looking.
TEST_F(PosixPlatformTest, HardLinkedPairSharesOneIdentity) {
  tree.write_file("a", 10'000);
  tree.make_hard_link("a", "b");
  tree.write_file("single", 10);

  auto entries = list_by_name(platform, tree.path());
  ASSERT_EQ(entries.size(), 3u);
  // References into a std::map stay valid when later lookups with `[]` insert, so `a` can still be
  // used after `b` and `single` are fetched.
  const FolderEntry& a = entries["a"];
  const FolderEntry& b = entries["b"];
  EXPECT_TRUE(a.has_identity);
  EXPECT_TRUE(b.has_identity);
  EXPECT_EQ(a.link_count, 2u);
  EXPECT_EQ(b.link_count, 2u);
  EXPECT_EQ(a.volume_serial, b.volume_serial);
  EXPECT_EQ(a.file_index, b.file_index);
  EXPECT_NE(a.file_index, 0u);
  // The listing gives each name the full size; sharing it out between links is left to the caller.
  EXPECT_EQ(a.size, allocated_size(tree.path("a")));

  const FolderEntry& single = entries["single"];
  EXPECT_EQ(single.link_count, 1u);
  EXPECT_EQ(single.volume_serial, a.volume_serial);
  // The unlinked file lies on the same volume, so only the file index can tell it from the pair.
  EXPECT_NE(single.file_index, a.file_index);
}

TEST_F(PosixPlatformTest, SparseFileReportsItsAllocatedSize) {
  tree.make_sparse("sparse", kGiB, 4096);
  const std::uint64_t allocated = allocated_size(tree.path("sparse"));
  // Without a real hole the test would prove nothing, since length and allocated size would then
  // agree. Failing here points at the file system and not at the platform.
  ASSERT_LT(allocated, kGiB) << "the file system made no sparse file";

  auto entries = list_by_name(platform, tree.path());
  EXPECT_EQ(entries["sparse"].size, allocated);
  EXPECT_GE(entries["sparse"].size, 4096u);

  auto facts = platform.path_facts(tree.path("sparse"));
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->size, allocated);
}

// The listing is held against allocated_size for lengths around the edges, and then against fixed
// numbers, so an error shared by both calculations would still show.
TEST_F(PosixPlatformTest, SizesFollowTheAllocationRule) {
  tree.write_file("empty", 0);
  tree.write_file("one-byte", 1);
  tree.write_file("odd", 12'345);
  tree.write_file("large", 3 * 1024 * 1024 + 7);
  tree.make_dir("folder");
  tree.write_file("folder/content", 100'000);

  auto entries = list_by_name(platform, tree.path());
  for (std::string name : {"empty", "one-byte", "odd", "large"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entries[name].size, allocated_size(tree.path(name)));
    EXPECT_FALSE(entries[name].is_dir);
    EXPECT_FALSE(entries[name].is_symlink);
  }
  // A file never counts more than its length, even with a whole block allocated.
  EXPECT_EQ(entries["one-byte"].size, 1u);
  EXPECT_EQ(entries["empty"].size, 0u);
  // The length is 3,145,735 bytes, seven past a whole number of mebibytes. Whole blocks for it
  // would come to more, so the reported size has to be cut back to the length.
  EXPECT_EQ(entries["large"].size, 3u * 1024 * 1024 + 7);

  const FolderEntry& folder = entries["folder"];
  EXPECT_TRUE(folder.is_dir);
  // A folder occupies its blocks by the same rule (du counts them too).
  EXPECT_EQ(folder.size, allocated_size(tree.path("folder")));
  EXPECT_GT(folder.size, 0u);
  // Folders carry their identity too, so a walk can see a change of device.
  EXPECT_TRUE(folder.has_identity);
  // The folder's link count is compared with lstat's and not with a fixed number, because file
  // systems differ in how they count the links of a folder.
  StatIdentity id = lstat_identity(tree.path("folder"));
  EXPECT_EQ(folder.volume_serial, id.dev);
  EXPECT_EQ(folder.file_index, id.ino);
  EXPECT_EQ(folder.link_count, id.nlink);
  EXPECT_FALSE(folder.skip);
}

// A walk that took a link for a folder could leave the tree or run in a circle, so the listing
// describes the link itself whatever it points to. Five entries are expected at the top;
// `target/inside` lies one level down and is not among them.
TEST_F(PosixPlatformTest, SymlinksAreNeverFolders) {
  tree.make_dir("target");
  tree.write_file("target/inside", 50);
  tree.make_symlink("target", "link-to-folder");
  tree.make_symlink("nowhere", "dangling");
  tree.write_file("file", 10);
  tree.make_symlink("file", "link-to-file");

  auto entries = list_by_name(platform, tree.path());
  ASSERT_EQ(entries.size(), 5u);
  for (std::string name : {"link-to-folder", "dangling", "link-to-file"}) {
    SCOPED_TRACE(name);
    const FolderEntry& link = entries[name];
    EXPECT_TRUE(link.is_symlink);
    EXPECT_FALSE(link.is_dir);
    EXPECT_TRUE(link.has_identity);
    // The inode must be the link's own. A lookup that followed the link would return the target's
    // inode, and for `dangling` would fail outright.
    EXPECT_EQ(link.file_index, lstat_identity(tree.path(name)).ino);
    EXPECT_EQ(link.size, allocated_size(tree.path(name)));
  }
  EXPECT_TRUE(entries["target"].is_dir);
  EXPECT_FALSE(entries["target"].is_symlink);

  // link_facts looks at the link itself, path_facts at what it points to.
  auto link = platform.link_facts(tree.path("link-to-folder"));
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->is_symlink);
  EXPECT_FALSE(link->is_dir);
  // A lookup by path leaves the name empty; only entries that come from a folder bear one.
  EXPECT_TRUE(link->name.empty());

  auto followed = platform.path_facts(tree.path("link-to-folder"));
  ASSERT_TRUE(followed.has_value());
  EXPECT_TRUE(followed->is_dir);
  EXPECT_FALSE(followed->is_symlink);
  // Following the link must arrive at the same inode that the listing shows for `target`.
  EXPECT_EQ(followed->file_index, entries["target"].file_index);

  auto dangling = platform.path_facts(tree.path("dangling"));
  ASSERT_FALSE(dangling.has_value());
  expect_os_error(dangling.error(), ENOENT, Errc::NotFound);
}

// The same file must look identical by whichever way it is reached, or a caller comparing a listed
// entry with a later lookup would see changes that did not happen.
TEST_F(PosixPlatformTest, FactsOfPathsMatchTheListing) {
  tree.make_dir("dir");
  tree.write_file("dir/file", 4321);

  auto entries = list_by_name(platform, tree.path("dir"));
  ASSERT_EQ(entries.size(), 1u);
  for (auto facts :
       {platform.path_facts(tree.path("dir/file")), platform.link_facts(tree.path("dir/file"))}) {
    ASSERT_TRUE(facts.has_value());
    // The name is the one field in which a path lookup differs from a listing, so it is filled in
    // on a copy and the whole records are compared. A field added to FolderEntry is then covered
    // if its equality takes it in.
    FolderEntry named = *facts;
    named.name = "file";
    EXPECT_EQ(named, entries["file"]);
  }

  auto dir = platform.path_facts(tree.path("dir"));
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->is_dir);
  EXPECT_EQ(dir->size, allocated_size(tree.path("dir")));
  EXPECT_EQ(dir->file_index, lstat_identity(tree.path("dir")).ino);
  // A trailing separator names the same folder.
  auto slashed = platform.path_facts(tree.path("dir") + "/");
  ASSERT_TRUE(slashed.has_value());
  EXPECT_EQ(*slashed, *dir);
}

// `no/such/path` lacks its first folder already, so the calls fail with ENOENT before reaching the
// last name. Each operation must pass on the system's error and not turn it into an empty result.
TEST_F(PosixPlatformTest, MissingPathsAreNotFound) {
  const std::string missing = tree.path("no/such/path");
  auto listing = platform.list_folder(missing);
  ASSERT_FALSE(listing.has_value());
  expect_os_error(listing.error(), ENOENT, Errc::NotFound);
  EXPECT_EQ(listing.error().chain(), "No such file or directory (os error 2)");

  auto capped = platform.list_folder_capped(missing, 10);
  ASSERT_FALSE(capped.has_value());
  expect_os_error(capped.error(), ENOENT, Errc::NotFound);

  for (auto facts : {platform.path_facts(missing), platform.link_facts(missing)}) {
    ASSERT_FALSE(facts.has_value());
    expect_os_error(facts.error(), ENOENT, Errc::NotFound);
  }
  auto canonical = platform.canonicalize(missing);
  ASSERT_FALSE(canonical.has_value());
  expect_os_error(canonical.error(), ENOENT, Errc::NotFound);

  // An empty path must not be taken for the current folder.
  auto empty = platform.path_facts("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), Errc::NotFound);
}

// The text before a NUL names a real folder here; the path with the NUL
// names nothing, and no operation may act on the shorter path instead.
TEST_F(PosixPlatformTest, PathsWithANulByteNameNothing) {
  tree.write_file("dir/f", 10);
  // The length 11 is one NUL and the ten bytes of `/elsewhere`; without it the string would end
  // before the NUL. Passed on as a C string, the whole would read as `dir`, which exists, so a
  // call that cut it short would succeed and be caught.
  const std::string with_nul = tree.path("dir") + std::string("\0/elsewhere", 11);
  auto expect_refused = [](const Error& error) {
    // InvalidArgument, and not NotFound, tells the caller that the text itself is at fault and
    // that no file was looked for.
    EXPECT_EQ(error.code(), Errc::InvalidArgument);
    EXPECT_EQ(error.chain(), "file name contained an unexpected NUL byte");
  };
  auto listing = platform.list_folder(with_nul);
  ASSERT_FALSE(listing.has_value());
  expect_refused(listing.error());
  auto capped = platform.list_folder_capped(with_nul, 10);
  ASSERT_FALSE(capped.has_value());
  expect_refused(capped.error());
  for (auto facts : {platform.path_facts(with_nul), platform.link_facts(with_nul)}) {
    ASSERT_FALSE(facts.has_value());
    expect_refused(facts.error());
  }
  auto canonical = platform.canonicalize(with_nul);
  ASSERT_FALSE(canonical.has_value());
  expect_refused(canonical.error());
}

// ENOTDIR is sorted under NotFound, as no folder of that name exists, while the raw errno keeps
// the difference visible. The listing count must not move, because no folder was opened.
TEST_F(PosixPlatformTest, ListingAFileFails) {
  tree.write_file("file", 10);
  const auto before = standard_listings().load();
  auto listing = platform.list_folder(tree.path("file"));
  ASSERT_FALSE(listing.has_value());
  expect_os_error(listing.error(), ENOTDIR, Errc::NotFound);
  EXPECT_EQ(standard_listings().load(), before);
}

// Names are bytes and must not be decoded, trimmed or escaped. The set holds the longest usual
// name, 255 bytes, a name of 127 two-byte letters (254 bytes), one that is no valid UTF-8, and
// `...` and `.hidden`, which a careless filter for `.` and `..` would drop.
TEST_F(PosixPlatformTest, AwkwardNamesComeBackByteForByte) {
  const std::vector<std::string> names = {
      "name with  spaces ",
      "naïve – ünïcødé 名前 🙂",
      std::string(255, 'x'),
      [] {
        std::string s;
        for (int i = 0; i < 127; ++i) s += "é";
        return s;
      }(),
      R"(back\slash)",
      "line\nbreak",
      "-starts-with-dash",
      "...",
      ".hidden",
      "\xff\xfe not utf-8",
  };
  // Each file is as long as its name, so `...` holds three bytes, and a size that lands on the
  // wrong name is likely to show.
  for (const std::string& name : names) tree.write_file(name, name.size());
  tree.make_dir("folder with spaces/ünï");

  auto entries = list_by_name(platform, tree.path());
  // The one extra entry is `folder with spaces`; the folder inside it is listed separately below.
  EXPECT_EQ(entries.size(), names.size() + 1);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(entries.contains(name));
    EXPECT_EQ(entries[name].size, name.size());
    // Joining the listed name to the folder must lead back to the same inode, which shows that a
    // name can be used again as it was returned.
    auto facts = platform.link_facts(path::join(tree.path(), name));
    ASSERT_TRUE(facts.has_value()) << facts.error().chain();
    EXPECT_EQ(facts->file_index, entries[name].file_index);
  }
  auto nested = list_by_name(platform, tree.path("folder with spaces"));
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_TRUE(nested["ünï"].is_dir);
}

TEST_F(PosixPlatformTest, LargeFolderIsListedWhole) {
  // Enough long names that the folder takes many reads of the entry buffer.
  constexpr int kCount = 2000;
  // With `f`, up to four digits and 200 letters a name has 202 to 205 bytes, so 2000 of them come
  // to more than 400,000 bytes of names alone.
  const std::string padding(200, 'p');
  for (int i = 0; i < kCount; ++i) tree.write_file("f" + std::to_string(i) + padding, 0);

  auto listing = platform.list_folder(tree.path());
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->size(), static_cast<std::size_t>(kCount));
  std::vector<std::string> names;
  for (const FolderEntry& e : *listing) names.push_back(e.name);
  // unique only finds equal neighbours and binary_search needs order, so the names are sorted
  // first. A count of 2000 with no repeats means that nothing was lost or read twice between one
  // buffer and the next.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "f0" + padding));
  EXPECT_TRUE(
      std::binary_search(names.begin(), names.end(), "f" + std::to_string(kCount - 1) + padding));
}

// An empty folder is a success with no entries, distinct from an error, and its `.` and `..` are
// not reported.
TEST_F(PosixPlatformTest, EmptyFolderHasNoEntries) {
  tree.make_dir("empty");
  auto listing = platform.list_folder(tree.path("empty"));
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(listing->empty());
}

// Five calls are made but three count: the missing folder was never opened, and a capped listing
// is not a standard one.
TEST_F(PosixPlatformTest, StandardListingsCountsFoldersOpened) {
  tree.make_dir("a");
  tree.make_dir("b");
  // The counter runs on for the life of the process, so only the difference is meaningful.
  const auto before = standard_listings().load();
  ASSERT_TRUE(platform.list_folder(tree.path()).has_value());
  ASSERT_TRUE(platform.list_folder(tree.path("a")).has_value());
  ASSERT_TRUE(platform.list_folder(tree.path("b")).has_value());
  ASSERT_FALSE(platform.list_folder(tree.path("missing")).has_value());
  ASSERT_TRUE(platform.list_folder_capped(tree.path(), 1).has_value());
  EXPECT_EQ(standard_listings().load() - before, 3u);
}

// One platform object serves several threads at once, so a buffer or position shared between
// listings would show up as a wrong number of entries.
TEST_F(PosixPlatformTest, ConcurrentListingsAreIndependent) {
  for (int i = 0; i < 200; ++i) tree.write_file("f" + std::to_string(i), 0);
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  const auto before = standard_listings().load();
  // Each thread writes only its own element, so no lock is needed. ASSERT would merely leave the
  // thread's function, hence the counting.
  std::vector<int> bad(kThreads, 0);
  {
    // The jthreads join when this block ends, so the results and the counter are read only after
    // the work is done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          auto listing = platform.list_folder(tree.path());
          if (!listing || listing->size() != 200) ++bad[t];
        }
      });
    }
  }
  EXPECT_EQ(bad, std::vector<int>(kThreads, 0));
  // Four threads with 25 rounds each must add exactly 100; a counter that lost updates would come
  // out lower.
  EXPECT_EQ(standard_listings().load() - before, static_cast<std::uint64_t>(kThreads * kRounds));
}

// `more` says whether an entry was left out, not whether the limit was reached. With five files a
// limit of 4 gives four entries and true, but a limit of 5 gives five and false. The listing must
// therefore look past the last entry it keeps, even at a limit of 0, where only an empty folder
// gives false.
TEST_F(PosixPlatformTest, CappedListingStopsAtTheLimit) {
  for (int i = 0; i < 5; ++i) tree.write_file("dir/f" + std::to_string(i), 100);
  tree.make_dir("empty");

  struct Case {
    std::size_t limit;
    std::size_t entries;
    bool more;
  };
  for (const Case& c : {Case{0, 0, true}, Case{3, 3, true}, Case{4, 4, true}, Case{5, 5, false},
                        Case{10, 5, false}}) {
    SCOPED_TRACE(c.limit);
    auto capped = platform.list_folder_capped(tree.path("dir"), c.limit);
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(capped->entries.size(), c.entries);
    EXPECT_EQ(capped->more, c.more);
  }
  auto empty = platform.list_folder_capped(tree.path("empty"), 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_FALSE(empty->more);
}

// Facts in a capped listing follow the rule for links seen in full listings: the link to `sub` is
// a link and no folder, although its target is one.
TEST_F(PosixPlatformTest, CappedEntriesCarryTheirLinkFacts) {
  tree.make_dir("dir/sub");
  tree.write_file("dir/file", 777);
  tree.make_symlink("sub", "dir/link");

  auto capped = platform.list_folder_capped(tree.path("dir"), 10);
  ASSERT_TRUE(capped.has_value());
  std::map<std::string, FolderEntry> facts;
  for (const CappedEntry& e : capped->entries) {
    // Each entry holds either facts or its own error, so this must be checked before the value is
    // taken.
    ASSERT_TRUE(e.facts.has_value()) << e.name;
    facts[e.name] = *e.facts;
  }
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_TRUE(facts["sub"].is_dir);
  EXPECT_TRUE(facts["link"].is_symlink);
  EXPECT_FALSE(facts["link"].is_dir);
  EXPECT_EQ(facts["file"].size, allocated_size(tree.path("dir/file")));
}

TEST_F(PosixPlatformTest, CanonicalizeResolvesLinksAndDots) {
  tree.make_dir("real/inner");
  tree.make_symlink("real", "alias");
  // The temporary folder may itself be reached through a link, so the expected paths start from
  // its resolved form and not from tree.path().
  const std::string canonical_root = std::filesystem::canonical(tree.root()).string();

  struct Case {
    std::string path;
    std::string expected;
  };
  // `real/./inner/../inner/` loses its dots and its trailing slash, and `alias/inner` becomes
  // `real/inner`. Resolving goes to the disk, unlike path::normalized, which keeps `..`.
  const Case cases[] = {
      {tree.path("alias/inner"), canonical_root + "/real/inner"},
      {tree.path("real/./inner/../inner/"), canonical_root + "/real/inner"},
      {tree.path("alias"), canonical_root + "/real"},
      {tree.path() + "//real", canonical_root + "/real"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto canonical = platform.canonicalize(c.path);
    ASSERT_TRUE(canonical.has_value()) << canonical.error().chain();
    EXPECT_EQ(*canonical, c.expected);
  }
}

TEST_F(PosixPlatformTest, MountPointsShowAnotherDevice) {
  // /proc is its own file system wherever Linux runs; the listing of / must
  // say so through the folder's identity.
  auto root = platform.path_facts("/");
  ASSERT_TRUE(root.has_value());
  auto entries = list_by_name(platform, "/");
  if (!entries.contains("proc")) GTEST_SKIP() << "no /proc on this machine";
  const FolderEntry& proc = entries["proc"];
  EXPECT_TRUE(proc.is_dir);
  EXPECT_TRUE(proc.has_identity);
  // The entry must describe the file system mounted there and not the folder it covers, or a walk
  // meant to stay on one device would go on into /proc.
  EXPECT_NE(proc.volume_serial, root->volume_serial);
}

// A mount point is told by its mount id, which differs from its parent's
// (a btrfs subvolume's would not); the folders of one mount share theirs.
// Without mount ids (kernels before 5.8, or the option) entries carry 0.
TEST_F(PosixPlatformTest, MountPointsCarryAnotherMountId) {
  auto root = platform.path_facts("/");
  ASSERT_TRUE(root.has_value());
  // With no id for the root there is nothing to compare with, so the test is skipped and not
  // passed.
  if (root->mount_id == 0) GTEST_SKIP() << "this kernel's statx reports no mount id";
  auto entries = list_by_name(platform, "/");
  if (!entries.contains("proc")) GTEST_SKIP() << "no /proc on this machine";
  EXPECT_NE(entries["proc"].mount_id, 0u);
  EXPECT_NE(entries["proc"].mount_id, root->mount_id);

  tree.make_dir("a/b");
  auto a = platform.path_facts(tree.path("a"));
  ASSERT_TRUE(a.has_value());
  EXPECT_NE(a->mount_id, 0u);
  // The entry in a listing and its parent looked up by path must give the same id, since a walk
  // compares exactly these two.
  EXPECT_EQ(list_by_name(platform, tree.path("a"))["b"].mount_id, a->mount_id);

  // Turning the option off gives 0 even where the kernel knows the ids, so callers can be tested
  // as if on an older kernel. Zero therefore means unknown and must not be compared as an id.
  PosixPlatform without(PosixPlatform::Options{.mount_ids = false});
  EXPECT_EQ(list_by_name(without, tree.path("a"))["b"].mount_id, 0u);
  EXPECT_EQ(without.path_facts(tree.path("a"))->mount_id, 0u);
}

// A folder opened in its parent must be the one expected: its device and
// inode read on the descriptor opened, and its mount when one is expected.
// folder_facts reads that descriptor too.
TEST_F(PosixPlatformTest, AFolderOpenedInItsParentIsTheOneExpected) {
  tree.make_dir("top/sub");
  tree.make_dir("top/other");
  // Without a parent the path is opened as it stands, and without expected facts no identity is
  // checked.
  auto top = platform.open_folder(nullptr, tree.path("top"), nullptr);
  ASSERT_TRUE(top.has_value());
  auto top_facts = platform.folder_facts(**top);
  ASSERT_TRUE(top_facts.has_value());
  EXPECT_EQ(top_facts->file_index, lstat_identity(tree.path("top")).ino);
  auto entries = list_by_name(platform, tree.path("top"));
  // A copy, from which each case makes its own altered version.
  const FolderEntry sub = entries["sub"];

  struct Case {
    std::string_view label;
    std::function<void(FolderEntry&)> change;
    std::string_view error;  // empty: opens
  };
  // The folder on disk stays the same and the expectation is moved away from it: one added to a
  // single field stands for a folder that was replaced, or mounted over, between listing and
  // opening. Only one field changes per row, so a check left out for that field is noticed.
  const Case cases[] = {
      {"as listed", [](FolderEntry&) {}, ""},
      {"another inode", [](FolderEntry& e) { e.file_index += 1; }, kFolderChanged},
      {"another device", [](FolderEntry& e) { e.volume_serial += 1; }, kFolderChanged},
      {"another mount", [](FolderEntry& e) { e.mount_id += 1; }, kFolderMountedOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FolderEntry expected = sub;
    c.change(expected);
    // The unaltered `sub` is asked, because the change has already turned an expected id of 0 into
    // 1.
    if (c.error == kFolderMountedOn && sub.mount_id == 0) continue;  // no mount ids here
    auto opened = platform.open_folder(top->get(), "sub", &expected);
    if (c.error.empty()) {
      ASSERT_TRUE(opened.has_value()) << opened.error().chain();
      auto facts = platform.folder_facts(**opened);
      ASSERT_TRUE(facts.has_value());
      EXPECT_EQ(facts->file_index, sub.file_index);
      EXPECT_EQ(facts->volume_serial, sub.volume_serial);
      EXPECT_EQ(facts->mount_id, sub.mount_id);
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().message(), c.error);
      // Both refusals have the same code, so only the message tells a changed folder from one that
      // was mounted on.
      EXPECT_EQ(opened.error().code(), Errc::NotFound);
    }
  }
  // "..": the folder that holds it, checked the same way.
  auto sub_open = platform.open_folder(top->get(), "sub", &sub);
  ASSERT_TRUE(sub_open.has_value());
  EXPECT_TRUE(platform.open_folder(sub_open->get(), "..", &*top_facts).has_value());
  // The inode belongs to the sibling `other`, a real folder on the same device, so the refusal
  // rests on comparing the inode and not on a number that matches nothing.
  FolderEntry not_top = *top_facts;
  not_top.file_index = entries["other"].file_index;
  EXPECT_FALSE(platform.open_folder(sub_open->get(), "..", &not_top).has_value());
}

// read_entry_facts writes what entry_facts answers into the caller's
// record and leaves its name, for a name in a view or in a string; so does
// the default a wrapping platform inherits, through the wrapped
// entry_facts; all fail as it fails. A NUL anywhere in a name, short or
// long, fails.
TEST_F(PosixPlatformTest, EntryFactsReadIntoARecordAreTheEntrysFacts) {
  const std::string long_name(40, 'l');
  tree.make_dir("top/sub");
  tree.make_dir("top/" + long_name);
  tree.write_file("top/file", 5000);
  tree.write_file("top/twenty-five-bytes-of-name", 1);
  tree.make_symlink("sub", "top/link");
  // The wrapping platform holds a PosixPlatform of its own, yet is given a folder opened by the
  // fixture's. Its answers are still compared with those of the fixture's platform.
  auto wrapping = std::make_shared<ForwardingPlatform>(std::make_shared<PosixPlatform>());
  auto top = platform.open_folder(nullptr, tree.path("top"), nullptr);
  ASSERT_TRUE(top.has_value());
  // `gone` is never created and covers the ordinary failure; the other names exist, in lengths
  // from 3 to 40 bytes.
  std::vector<std::string> names = {"sub", "file", "link", "gone", "twenty-five-bytes-of-name",
                                    long_name};
  // A NUL at each place of names of each length the check reads apart.
  for (const std::size_t length : {1, 3, 4, 5, 8, 12, 16, 17, 33, 40}) {
    // A length of 4 gives four names, with the NUL at 0, 1, 2 and 3. A check that reads a name in
    // blocks can miss a byte where blocks meet or at the tail, so each place is tried.
    for (std::size_t at = 0; at < length; ++at) {
      std::string name(length, 'x');
      name[at] = '\0';
      names.push_back(std::move(name));
    }
  }
  // Differs from the existing folder's name in its last byte only: 39 letters, then the NUL.
  names.push_back(long_name.substr(0, 39) + std::string(1, '\0'));
  for (Platform* p : {static_cast<Platform*>(&platform), static_cast<Platform*>(wrapping.get())}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(::testing::PrintToString(name));
      const Result<FolderEntry> expected = platform.entry_facts(**top, name);
      if (name.find('\0') != std::string::npos) {
        ASSERT_FALSE(expected.has_value());
        EXPECT_EQ(expected.error().code(), Errc::InvalidArgument);
      }
      // The same bytes go in once as a view and once as a std::string, which may be handled
      // differently, because a string ends in a NUL of its own and a view need not.
      for (const bool in_view : {true, false}) {
        SCOPED_TRACE(in_view ? "in a view" : "in a string");
        FolderEntry record;
        // The name is set beforehand and must survive, as the caller may have stored it already.
        record.name = "kept";
        record.size_unknown = true;  // a record reused from an entry without facts
        const Result<void> read = in_view
                                      ? p->read_entry_facts(**top, std::string_view(name), record)
                                      : p->read_entry_facts(**top, name, record);
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (!expected) {
          EXPECT_EQ(read.error().chain(), expected.error().chain());
          EXPECT_EQ(read.error().code(), expected.error().code());
          continue;
        }
        // Comparing whole records also shows that the old size_unknown was cleared. A read that
        // set only the fields it had found would leave it true.
        FolderEntry named = *expected;
        named.name = "kept";
        EXPECT_EQ(record, named);
      }
    }
  }
}

// A folder opened for one read (open_folder_to_read) is checked by that
// read, before it hands on any entry: its "." and ".." must be its inode and
// its parent's, and its first entry must lie on the expected mount, else the
// descriptor tells, as open_folder checks. The facts it gives are those
// expected, the stamp its parent's listing read included. Expected facts
// that the read cannot check (another device than the parent's, no stamp)
// are checked on opening.
TEST_F(PosixPlatformTest, AFolderOpenedForOneReadIsCheckedByThatRead) {
  tree.write_file("top/full/f", 10);
  tree.make_dir("top/empty");
  auto top = platform.open_folder(nullptr, tree.path("top"), nullptr);
  ASSERT_TRUE(top.has_value());
  // Where the file system cannot tell, the cases below would not exercise the check made by the
  // read, so this is stated as an expectation with its reason.
  EXPECT_TRUE(platform.first_read_tells_identity(**top))
      << "the tests' temporary folder lies on a file system that does not tell";
  auto entries = list_by_name(platform, tree.path("top"));

  // Records what the read hands on. Failed entries are noted by name as well, so that nothing
  // delivered before the identity check goes unseen. The names are copied, so they do not depend
  // on the views after the call.
  struct Collect final : EntrySink {
    void entry(const FolderEntry&, std::string_view name) override { names.emplace_back(name); }
    void entry_error(std::string_view name, Error) override { names.emplace_back(name); }
    void read_failed(Error) override { failed = true; }
    std::vector<std::string> names;
    bool failed = false;
  };
  struct Case {
    std::string_view label;
    std::string_view folder;
    std::function<void(FolderEntry&)> change;
    std::string_view error;  // empty: read
  };
  // The empty folder has its own rows because it has no first entry, so its identity has to be
  // settled from `.` and `..` or the descriptor. The row without a stamp must still open and read.
  const Case cases[] = {
      {"as listed", "full", [](FolderEntry&) {}, ""},
      {"empty, as listed", "empty", [](FolderEntry&) {}, ""},
      {"without a stamp", "full", [](FolderEntry& e) { e.change_stamp = 0; }, ""},
      {"another inode", "full", [](FolderEntry& e) { e.file_index += 1; }, kFolderChanged},
      {"empty, another inode", "empty", [](FolderEntry& e) { e.file_index += 1; }, kFolderChanged},
      {"another device", "full", [](FolderEntry& e) { e.volume_serial += 1; }, kFolderChanged},
      {"another mount", "full", [](FolderEntry& e) { e.mount_id += 1; }, kFolderMountedOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FolderEntry expected = entries[std::string(c.folder)];
    // A zero stamp means there is none, and then the rows would not differ from the one that
    // clears it.
    ASSERT_NE(expected.change_stamp, 0u);
    if (c.error == kFolderMountedOn && expected.mount_id == 0) continue;  // no mount ids here
    c.change(expected);
    // A successful opening does not yet mean that the folder is the expected one; the read that
    // follows may still refuse it.
    auto opened = platform.open_folder_to_read(**top, c.folder, expected);
    Collect collect;
    Result<void> read;
    if (opened) read = platform.read_open_folder(**opened, collect);
    if (c.error.empty()) {
      ASSERT_TRUE(opened.has_value()) << opened.error().chain();
      ASSERT_TRUE(read.has_value()) << read.error().chain();
      auto facts = platform.folder_facts(**opened);
      ASSERT_TRUE(facts.has_value());
      EXPECT_EQ(facts->file_index, expected.file_index);
      EXPECT_EQ(facts->volume_serial, expected.volume_serial);
      EXPECT_EQ(facts->mount_id, expected.mount_id);
      // With the stamp cleared there is no expected value to compare, so the stamp reported then
      // is left open.
      if (expected.change_stamp != 0) {
        EXPECT_EQ(facts->change_stamp, expected.change_stamp);
      }
      EXPECT_EQ(collect.names,
                c.folder == "full" ? std::vector<std::string>{"f"} : std::vector<std::string>{});
      EXPECT_FALSE(collect.failed);
    } else {
      // The mismatch may surface on opening or on reading, depending on whether the read can check
      // the field. The test accepts either place but not success in both.
      ASSERT_FALSE(opened && read.has_value());
      const Error& error = opened ? read.error() : opened.error();
      EXPECT_EQ(error.message(), c.error);
      EXPECT_EQ(error.code(), Errc::NotFound);
      EXPECT_TRUE(collect.names.empty()) << "an entry was handed on before the check";
    }
  }
}

// The answer depends on the kind of file system, and a path that is missing or contains a NUL gets
// false and not an error. `/tmp\0x` is six bytes with the NUL; cut short it would name /tmp.
TEST_F(PosixPlatformTest, LocalDisksListPromptlyAndOtherFileSystemsDoNot) {
  EXPECT_FALSE(platform.lists_promptly("/proc"));
  EXPECT_FALSE(platform.lists_promptly(tree.path("missing")));
  EXPECT_FALSE(platform.lists_promptly(std::string("/tmp\0x", 6)));
  struct statfs facts {};
  ASSERT_EQ(::statfs(tree.root().c_str(), &facts), 0);
  // f_type differs in width and sign between systems. The cast to 32 unsigned bits lets 0x9123683E
  // match, whose top bit would make it negative as a signed 32-bit number.
  switch (static_cast<std::uint32_t>(facts.f_type)) {
    case 0xEF53:      // ext4
    case 0x01021994:  // tmpfs
    case 0x794c7630:  // overlay
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
      EXPECT_TRUE(platform.lists_promptly(tree.path()));
      break;
    default:
      // For other file systems the test has no expected answer, so it skips and prints the number.
      GTEST_SKIP() << "the temporary folder is on file system 0x" << std::hex << facts.f_type;
  }
}

// The freedesktop Trash folders: the home Trash of XDG_DATA_HOME (by default
// ~/.local/share), then the trash folders in the top folder of the volume
// that holds the path, found by walking up while the device stays the same.
TEST_F(PosixPlatformTest, TrashFoldersAreTheHomeTrashThenTheVolumeTopFolders) {
  const std::string uid = std::to_string(::getuid());
  // `data` is never created in the tree, so the home Trash must be returned whether or not it
  // exists.
  testing::ScopedEnv data_home("XDG_DATA_HOME", tree.path("data"));
  // /proc is a file system of its own below /: its top folder is /proc.
  EXPECT_EQ(platform.trash_folders("/proc/self/fd"),
            (std::vector<std::string>{tree.path("data/Trash"), "/proc/.Trash/" + uid,
                                      "/proc/.Trash-" + uid}));
  // A path that cannot be read: the home Trash alone.
  EXPECT_EQ(platform.trash_folders(tree.path("missing")),
            std::vector<std::string>{tree.path("data/Trash")});
  {
    // A relative XDG_DATA_HOME is not used, and the path falls back to HOME. Both settings end
    // with this block, after which the outer XDG_DATA_HOME applies again.
    testing::ScopedEnv relative("XDG_DATA_HOME", "data");
    testing::ScopedEnv home("HOME", tree.path("home"));
    EXPECT_EQ(platform.trash_folders(tree.path("missing")),
              std::vector<std::string>{tree.path("home/.local/share/Trash")});
  }
  // The temporary folder's volume: its top folder holds the folder, on its
  // device, and the folder above the top is on another one (or is none).
  const std::vector<std::string> folders = platform.trash_folders(tree.path());
  ASSERT_EQ(folders.size(), 3u);
  ASSERT_TRUE(folders[2].ends_with("/.Trash-" + uid)) << folders[2];
  // Recovers the top folder by cutting off the uid and the eight characters of `/.Trash-`. With
  // uid 1000, `/tmp/.Trash-1000` has 16 characters, and 16 - 4 - 8 leaves the four of `/tmp`. For
  // the root nothing is left, so the next line puts `/` back.
  std::string top_folder = folders[2].substr(0, folders[2].size() - uid.size() - 8);
  if (top_folder.empty()) top_folder = "/";
  EXPECT_EQ(folders[1], path::join(path::join(top_folder, ".Trash"), uid));
  EXPECT_TRUE(path::lies_inside(tree.path(), top_folder));
  struct stat here {};
  struct stat at_top {};
  ASSERT_EQ(::stat(tree.path().c_str(), &here), 0);
  ASSERT_EQ(::stat(top_folder.c_str(), &at_top), 0);
  EXPECT_EQ(here.st_dev, at_top.st_dev);
  // The parent of `/` is `/` itself and lies on the same device, so the check above the top only
  // makes sense elsewhere.
  if (top_folder != "/") {
    struct stat above {};
    ASSERT_EQ(::stat((top_folder + "/..").c_str(), &above), 0);
    EXPECT_NE(above.st_dev, at_top.st_dev);
  }
}

// The dangling link is the point here: a listing that followed it would fail on the missing target
// and warn. The sink is set up before the listing, so that it catches what is logged meanwhile.
TEST_F(PosixPlatformTest, NoWarningsForAnOrdinaryListing) {
  tree.write_file("file", 1);
  tree.make_symlink("gone", "dangling");
  log::CaptureSink capture;
  ASSERT_TRUE(platform.list_folder(tree.path()).has_value());
  EXPECT_TRUE(capture.matching("error").empty());
}

}  // namespace
}  // namespace tessarine::fs
