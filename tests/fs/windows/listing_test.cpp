// The Windows listing and path facts on a real folder tree on drive C:.
// Under Wine the volume reports NTFS but refuses the FILE_ID_EXTD_DIR_INFO
// class, so its folders are listed with FILE_ID_BOTH_DIR_INFO there; the
// records of both classes are tested in dir_info_test.cpp.
#include "fs/windows/listing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "fs/windows/text.h"
#include "fs/windows/windows_platform.h"
#include "fs/windows/windows_temp_tree.h"

namespace tessarine::fs::windows {
namespace {

using testing::WindowsTempTree;

// "Ünïcödé ’name’ 'x'.txt"
constexpr std::string_view kOddName =
    "\xc3\x9cn\xc3\xaf"
    "c\xc3\xb6"
    "d\xc3\xa9 \xe2\x80\x99name\xe2\x80\x99 'x'.txt";

std::map<std::string, FolderEntry> by_name(const std::vector<FolderEntry>& entries) {
  std::map<std::string, FolderEntry> out;
  for (const FolderEntry& e : entries) EXPECT_TRUE(out.emplace(e.name, e).second) << e.name;
  return out;
}

std::uint64_t listings() { return standard_listings().load(); }

class WindowsListing : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write_file("a.bin", 1000);
    tree_.make_hard_link("a.bin", "a-link.bin");
    tree_.make_dir("sub");
    tree_.write_file("sub/inner.txt", 10);
    tree_.make_dir("empty");
    tree_.write_file(kOddName, 5);
  }

  WindowsTempTree tree_;
  WindowsPlatform platform_;
};

TEST_F(WindowsListing, StandardListingCountsHardLinksAndSizes) {
  const std::uint64_t before = listings();
  auto listed = list_folder_std(tree_.path());
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  EXPECT_EQ(listings() - before, 1u);
  auto entries = by_name(*listed);
  ASSERT_EQ(entries.size(), 5u);

  const FolderEntry& a = entries["a.bin"];
  const FolderEntry& link = entries["a-link.bin"];
  for (const FolderEntry* e : {&a, &link}) {
    SCOPED_TRACE(e->name);
    EXPECT_TRUE(e->has_identity);
    EXPECT_EQ(e->link_count, 2u);
    EXPECT_EQ(e->size, 1000u);
    EXPECT_FALSE(e->is_dir || e->is_symlink || e->skip);
  }
  EXPECT_EQ(a.file_index, link.file_index);
  EXPECT_EQ(a.volume_serial, link.volume_serial);
  EXPECT_NE(a.file_index, 0u);

  EXPECT_EQ(entries[std::string(kOddName)].size, 5u);
  EXPECT_EQ(entries[std::string(kOddName)].link_count, 1u);
  for (const char* folder : {"sub", "empty"}) {
    SCOPED_TRACE(folder);
    const FolderEntry& f = entries[folder];
    EXPECT_TRUE(f.is_dir);
    EXPECT_FALSE(f.is_symlink);
    EXPECT_FALSE(f.has_identity);
    EXPECT_EQ(f.file_index, 0u);
    EXPECT_EQ(f.link_count, 1u);
  }
}

TEST_F(WindowsListing, PlatformListingAgreesWithTheStandardOne) {
  auto standard = list_folder_std(tree_.path());
  ASSERT_TRUE(standard.has_value());
  const std::uint64_t before = listings();
  auto listed = platform_.list_folder(tree_.path());
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  // One standard listing where the volume answers neither directory class,
  // none elsewhere (NTFS, Wine).
  const bool fell_back = listings() - before == 1;
  auto fast = by_name(*listed);
  auto expected = by_name(*standard);
  ASSERT_EQ(fast.size(), expected.size());
  for (const auto& [name, e] : expected) {
    SCOPED_TRACE(name);
    const FolderEntry& f = fast[name];
    EXPECT_EQ(f.is_dir, e.is_dir);
    EXPECT_EQ(f.is_symlink, e.is_symlink);
    EXPECT_EQ(f.has_identity, e.has_identity);
    if (!e.is_dir) {
      EXPECT_EQ(f.size, e.size);
      EXPECT_EQ(f.file_index, e.file_index);
      // The fast path does not report link counts.
      EXPECT_EQ(f.link_count, fell_back ? e.link_count : 0u);
    }
  }
}

TEST_F(WindowsListing, EachFolderListedCountsOnce) {
  const std::uint64_t before = listings();
  std::uint64_t fallbacks = 0;
  for (const char* folder : {"", "sub", "empty"}) {
    const std::uint64_t at = listings();
    auto listed = platform_.list_folder(tree_.path(folder));
    ASSERT_TRUE(listed.has_value()) << folder;
    fallbacks += listings() - at;
  }
  EXPECT_EQ(listings() - before, fallbacks);
  EXPECT_LE(fallbacks, 3u);
  auto empty = platform_.list_folder(tree_.path("empty"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto sub = platform_.list_folder(tree_.path("sub"));
  ASSERT_TRUE(sub.has_value());
  ASSERT_EQ(sub->size(), 1u);
  EXPECT_EQ((*sub)[0].name, "inner.txt");
  EXPECT_EQ((*sub)[0].size, 10u);
}

TEST_F(WindowsListing, VolumeFactsAreReadAtTheTopAndTheClassIsChosenOnce) {
  auto top = platform_.open_folder(nullptr, tree_.path(), nullptr);
  ASSERT_TRUE(top.has_value()) << top.error().chain();
  const auto& open = dynamic_cast<const WindowsOpenFolder&>(**top);
  const std::shared_ptr<VolumeFacts> volume = open.volume;
  ASSERT_TRUE(volume->known);
  EXPECT_FALSE(volume->file_system.empty());
  auto a = path_facts(tree_.path("a.bin"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(volume->serial, a->volume_serial);
  EXPECT_EQ(volume->listing.load(), ListingClass::Unknown);

  const std::uint64_t before = listings();
  auto listed = platform_.list_open_folder(**top);
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  const ListingClass chosen = volume->listing.load();
  ASSERT_NE(chosen, ListingClass::Unknown);
  std::printf("[          ] %ls lists with class %d\n", volume->file_system.c_str(),
              static_cast<int>(chosen));
  // A volume that answered a directory-information class needs no standard
  // listing, nor a per-file open: identities come from the records.
  EXPECT_EQ(listings() - before, chosen == ListingClass::Standard ? 1u : 0u);
  auto entries = by_name(listed->entries);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries["a.bin"].file_index, a->file_index);
  EXPECT_EQ(entries["a.bin"].file_index, entries["a-link.bin"].file_index);
  EXPECT_EQ(entries["a.bin"].volume_serial, a->volume_serial);
  EXPECT_TRUE(entries["sub"].is_dir);

  // A folder opened below shares the facts and the class.
  auto sub = platform_.open_folder(top->get(), "sub", nullptr);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(dynamic_cast<const WindowsOpenFolder&>(**sub).volume, volume);
  auto inner = platform_.list_open_folder(**sub);
  ASSERT_TRUE(inner.has_value());
  ASSERT_EQ(inner->entries.size(), 1u);
  EXPECT_EQ(inner->entries[0].name, "inner.txt");
  EXPECT_EQ(inner->entries[0].size, 10u);
  EXPECT_EQ(volume->listing.load(), chosen);

  // An entry that is a file by the time it is opened as a folder: no
  // listing, and the volume's class stays.
  auto file = platform_.open_folder(top->get(), "a.bin", nullptr);
  if (file.has_value()) {
    auto refused = platform_.list_open_folder(**file);
    ASSERT_FALSE(refused.has_value());
    // The standard listing fails by its own error.
    if (chosen != ListingClass::Standard) {
      EXPECT_EQ(refused.error().code(), Errc::NotFound) << refused.error().chain();
    }
  }
  EXPECT_EQ(volume->listing.load(), chosen);
}

TEST_F(WindowsListing, AMissingFolderFailsAndCountsNothing) {
  const std::uint64_t before = listings();
  auto listed = platform_.list_folder(tree_.path("missing"));
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().code(), Errc::NotFound) << listed.error().chain();
  EXPECT_NE(listed.error().chain().find("(os error 3)"), std::string::npos)
      << listed.error().chain();
  EXPECT_EQ(listings(), before);
  auto nul = platform_.list_folder(tree_.path() + std::string("\0x", 2));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().code(), Errc::InvalidArgument);
}

TEST_F(WindowsListing, LinksAreNeverEntered) {
  // A link reported by a listing: a junction's attributes on a real file.
  const FolderEntry junction =
      entry_facts(tree_.path("a.bin"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
                  IO_REPARSE_TAG_MOUNT_POINT, 0);
  EXPECT_TRUE(junction.is_symlink);
  EXPECT_FALSE(junction.is_dir);
  EXPECT_TRUE(junction.has_identity);
  EXPECT_EQ(junction.link_count, 2u);
  const FolderEntry folder = entry_facts(tree_.path("sub"), FILE_ATTRIBUTE_DIRECTORY, 0, 0);
  EXPECT_TRUE(folder.is_dir);
  EXPECT_FALSE(folder.has_identity);

  // Where the system makes junctions (Windows; not Wine), a real one.
  if (!tree_.make_junction("sub", "junction")) GTEST_SKIP() << "this system makes no junctions";
  auto listed = list_folder_std(tree_.path());
  ASSERT_TRUE(listed.has_value());
  const FolderEntry& j = by_name(*listed)["junction"];
  EXPECT_TRUE(j.is_symlink);
  EXPECT_FALSE(j.is_dir);
  auto facts = link_facts(tree_.path("junction"));
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(facts->is_symlink);
}

// The names a listing handed on.
class Names final : public EntrySink {
 public:
  void entry(const FolderEntry&, std::string_view name) override { names.emplace(name); }
  void entry_error(std::string_view name, Error) override { names.emplace(name); }
  void read_failed(Error) override {}

  std::set<std::string> names;
};

// A folder below the top that no class with file ids lists (here: its
// volume marked as one that answers none; Wine answers
// FileIdBothDirectoryInfo) is listed through its own handle with the
// standard listing's class, and its files' identities are read relative to
// that handle: never by its path.
class HeldFolderListing : public WindowsListing {
 protected:
  void SetUp() override {
    WindowsListing::SetUp();
    auto top = platform_.open_folder(nullptr, tree_.path(), nullptr);
    ASSERT_TRUE(top.has_value()) << top.error().chain();
    top_ = std::move(*top);
    dynamic_cast<const WindowsOpenFolder&>(*top_).volume->listing.store(ListingClass::Standard);
    auto sub = platform_.open_folder(top_.get(), "sub", nullptr);
    ASSERT_TRUE(sub.has_value()) << sub.error().chain();
    sub_ = std::move(*sub);
  }

  // Another folder put where "sub" was, holding an "inner.txt" of its own
  // and a secret; "sub" itself lives on as "moved".
  void swap_sub() {
    ASSERT_TRUE(::MoveFileW(wide(tree_.path("sub")).c_str(), wide(tree_.path("moved")).c_str()));
    tree_.make_dir("sub");
    tree_.write_file("sub/inner.txt", 3);
    tree_.write_file("sub/secret.txt", 3);
  }

  // The held folder's listing, by name; every file with its identity.
  std::map<std::string, FolderEntry> listed_sub() {
    const std::uint64_t before = listings();
    auto listed = platform_.list_open_folder(*sub_);
    EXPECT_TRUE(listed.has_value()) << listed.error().chain();
    EXPECT_EQ(listings() - before, 1u);
    if (!listed) return {};
    return by_name(listed->entries);
  }

  std::shared_ptr<OpenFolder> top_;
  std::shared_ptr<OpenFolder> sub_;
};

TEST_F(HeldFolderListing, IsListedThroughItsHandleWithEachFilesIdentity) {
  auto inner = path_facts(tree_.path("sub\\inner.txt"));
  ASSERT_TRUE(inner.has_value());
  auto entries = listed_sub();
  ASSERT_EQ(entries.size(), 1u);
  const FolderEntry& file = entries["inner.txt"];
  EXPECT_EQ(file.size, 10u);
  EXPECT_TRUE(file.has_identity);
  EXPECT_EQ(file.volume_serial, inner->volume_serial);
  EXPECT_EQ(file.file_index, inner->file_index);
  EXPECT_EQ(file.link_count, 1u);
  // The top is listed by its path as it was opened, links followed.
  Names top_names;
  ASSERT_TRUE(platform_.read_open_folder(*top_, top_names).has_value());
  EXPECT_EQ(top_names.names.size(), 5u);
}

TEST_F(HeldFolderListing, WhateverStandsAtItsPathIsNeverListed) {
  auto inner = path_facts(tree_.path("sub\\inner.txt"));
  ASSERT_TRUE(inner.has_value());
  // Another folder in its place: the folder held is listed, with the
  // identity of its own file, and nothing of the other folder.
  swap_sub();
  auto swapped = listed_sub();
  ASSERT_EQ(swapped.size(), 1u);
  EXPECT_EQ(swapped["inner.txt"].size, 10u);
  EXPECT_EQ(swapped["inner.txt"].file_index, inner->file_index);
  // Nothing at its path, and back again: the same. (Wine 8 opens no name
  // relative to a folder whose path is gone: the identity is then missing,
  // never another file's.)
  ASSERT_TRUE(::MoveFileW(wide(tree_.path("sub")).c_str(), wide(tree_.path("other")).c_str()));
  auto gone = listed_sub();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone["inner.txt"].size, 10u);
  if (gone["inner.txt"].has_identity) {
    EXPECT_EQ(gone["inner.txt"].file_index, inner->file_index);
  }
  ASSERT_TRUE(::MoveFileW(wide(tree_.path("moved")).c_str(), wide(tree_.path("sub")).c_str()));
  auto back = listed_sub();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back["inner.txt"].file_index, inner->file_index);
}

TEST_F(HeldFolderListing, AFolderBelowTheTopThatCannotBeOpenedIsNotListedByItsPath) {
  const std::uint64_t before = listings();
  auto missing = platform_.open_folder(top_.get(), "missing", nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), Errc::NotFound) << missing.error().chain();
  EXPECT_EQ(listings(), before);
}

TEST_F(WindowsListing, PathAndLinkFacts) {
  auto listed = list_folder_std(tree_.path());
  ASSERT_TRUE(listed.has_value());
  const FolderEntry listed_a = by_name(*listed)["a.bin"];
  for (auto facts_of : {&path_facts, &link_facts}) {
    auto a = facts_of(tree_.path("a.bin"));
    ASSERT_TRUE(a.has_value()) << a.error().chain();
    EXPECT_TRUE(a->has_identity);
    EXPECT_EQ(a->size, 1000u);
    EXPECT_EQ(a->link_count, 2u);
    EXPECT_EQ(a->file_index, listed_a.file_index);
    EXPECT_EQ(a->volume_serial, listed_a.volume_serial);
    EXPECT_TRUE(a->name.empty());
    auto sub = facts_of(tree_.path("sub"));
    ASSERT_TRUE(sub.has_value());
    EXPECT_TRUE(sub->is_dir);
    EXPECT_FALSE(sub->has_identity);
    auto missing = facts_of(tree_.path("missing.bin"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), Errc::NotFound);
  }
}

TEST_F(WindowsListing, CappedListing) {
  auto two = platform_.list_folder_capped(tree_.path(), 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->entries.size(), 2u);
  EXPECT_TRUE(two->more);
  auto all = platform_.list_folder_capped(tree_.path(), 5);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->entries.size(), 5u);
  EXPECT_FALSE(all->more);
  for (const CappedEntry& e : all->entries) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(e.facts.has_value());
    EXPECT_EQ(e.facts->is_dir, e.name == "sub" || e.name == "empty");
  }
  auto empty = platform_.list_folder_capped(tree_.path("empty"), 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->more);
  EXPECT_FALSE(platform_.list_folder_capped(tree_.path("missing"), 3).has_value());
}

TEST_F(WindowsListing, CanonicalizeGivesThePlainDrivePath) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"itself", tree_.path("sub"), tree_.path("sub")},
      {"dot-dot and slashes", tree_.path() + "/empty/../sub/", tree_.path("sub")},
      {"non-ASCII file", tree_.path(kOddName), tree_.path(kOddName)},
      {"drive root", "c:\\", "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto canonical = platform_.canonicalize(c.input);
    ASSERT_TRUE(canonical.has_value()) << canonical.error().chain();
    EXPECT_EQ(*canonical, c.expected);
  }
  auto missing = platform_.canonicalize(tree_.path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), Errc::NotFound);
  // The long form itself keeps its prefix only for network paths.
  auto long_form = final_path(tree_.path("sub"));
  ASSERT_TRUE(long_form.has_value());
  EXPECT_TRUE(long_form->starts_with(LR"(\\?\C:\)"));
}

// A folder's identity, read on its handle: the same folder opened twice
// (from its path, or again through its own handle) is known again, another
// folder is not, and where the volume's class reports file ids, a listing
// names the same one for it.
TEST_F(WindowsListing, AnOpenFolderHasTheIdentityOfItsHandle) {
  auto top = platform_.open_folder(nullptr, tree_.path(), nullptr);
  ASSERT_TRUE(top.has_value()) << top.error().chain();
  auto top_facts = platform_.folder_facts(**top);
  ASSERT_TRUE(top_facts.has_value()) << top_facts.error().chain();
  EXPECT_TRUE(top_facts->is_dir);
  EXPECT_TRUE(top_facts->has_identity);
  EXPECT_NE(top_facts->file_index, 0u);
  auto a = path_facts(tree_.path("a.bin"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(top_facts->volume_serial, a->volume_serial);

  auto again = platform_.open_folder(nullptr, tree_.path(), nullptr);
  ASSERT_TRUE(again.has_value());
  auto dot = platform_.open_folder(top->get(), ".", nullptr);
  ASSERT_TRUE(dot.has_value()) << dot.error().chain();
  for (const auto* same : {&**again, &**dot}) {
    auto facts = platform_.folder_facts(*same);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->volume_serial, top_facts->volume_serial);
    EXPECT_EQ(facts->file_index, top_facts->file_index);
  }
  auto sub = platform_.open_folder(top->get(), "sub", nullptr);
  ASSERT_TRUE(sub.has_value());
  auto sub_facts = platform_.folder_facts(**sub);
  ASSERT_TRUE(sub_facts.has_value());
  EXPECT_NE(sub_facts->file_index, top_facts->file_index);
  auto listed = platform_.list_open_folder(**top);
  ASSERT_TRUE(listed.has_value());
  const FolderEntry listed_sub = by_name(listed->entries)["sub"];
  if (listed_sub.file_index != 0) {
    EXPECT_EQ(listed_sub.file_index, sub_facts->file_index);
  }

  // Opened with the identity it must have: the right one opens, any other
  // is "the folder changed".
  FolderEntry expected = *sub_facts;
  EXPECT_TRUE(platform_.open_folder(top->get(), "sub", &expected).has_value());
  expected.file_index = top_facts->file_index;
  auto other = platform_.open_folder(top->get(), "sub", &expected);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), kFolderChanged);
  EXPECT_EQ(other.error().code(), Errc::NotFound);
  // A file where a folder was listed is no folder to open.
  auto file = platform_.open_folder(top->get(), "a.bin", nullptr);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), kFolderChanged);
}

// A folder below the top is opened relative to its parent's handle: the
// parent renamed away and another folder of the same names put in its place
// (what a junction swapped for an ancestor does on Windows, which Wine
// cannot make) leads nowhere; what is opened is the entry of the folder held.
TEST_F(WindowsListing, AFolderIsOpenedThroughItsParentsHandleNeverByItsPath) {
  tree_.make_dir("sub\\deeper");
  tree_.write_file("sub\\deeper\\mine.txt", 7);
  auto top = platform_.open_folder(nullptr, tree_.path(), nullptr);
  ASSERT_TRUE(top.has_value());
  auto sub = platform_.open_folder(top->get(), "sub", nullptr);
  ASSERT_TRUE(sub.has_value());
  // The parent moves away; another "sub/deeper" stands at its path.
  ASSERT_TRUE(::MoveFileW(wide(tree_.path("sub")).c_str(), wide(tree_.path("moved")).c_str()));
  tree_.make_dir("sub");
  tree_.make_dir("sub\\deeper");
  tree_.write_file("sub\\deeper\\secret.txt", 3);
  auto deeper = platform_.open_folder(sub->get(), "deeper", nullptr);
  if (!deeper.has_value()) {
    // Wine 8 opens no name relative to a folder whose path is gone: not
    // opened, which leads nowhere either.
    std::printf("[          ] not opened: %s\n", deeper.error().chain().c_str());
    return;
  }
  auto listed = platform_.list_open_folder(**deeper);
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  auto entries = by_name(listed->entries);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.count("mine.txt"), 1u);
  EXPECT_EQ(entries.count("secret.txt"), 0u);
}

// The elevated measurement's top: opened as it is, so only a plain folder
// opens; a junction (Windows; Wine makes none) or a file at the path fails.
TEST_F(WindowsListing, AnElevatedTopIsOpenedAsItIsAndNeverFollowed) {
  WindowsPlatform elevated(TopOpening::AsItIs);
  auto top = elevated.open_folder(nullptr, tree_.path("sub"), nullptr);
  ASSERT_TRUE(top.has_value()) << top.error().chain();
  auto listed = elevated.list_open_folder(**top);
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].name, "inner.txt");
  auto file = elevated.open_folder(nullptr, tree_.path("a.bin"), nullptr);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code(), Errc::InvalidArgument) << file.error().chain();
  EXPECT_FALSE(elevated.open_folder(nullptr, tree_.path("missing"), nullptr).has_value());
  if (!tree_.make_junction("sub", "junction")) GTEST_SKIP() << "this system makes no junctions";
  auto junction = elevated.open_folder(nullptr, tree_.path("junction"), nullptr);
  ASSERT_FALSE(junction.has_value());
  EXPECT_EQ(junction.error().message(),
            tessarine::quoted(tree_.path("junction")) + " is a link, not a folder");
  EXPECT_EQ(junction.error().code(), Errc::AccessDenied);
  // The user's own scans follow it, as they always did.
  EXPECT_TRUE(platform_.open_folder(nullptr, tree_.path("junction"), nullptr).has_value());
}

}  // namespace
}  // namespace tessarine::fs::windows
