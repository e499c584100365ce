/*
 * Checks the set of paths kept out of AI suggestions: how paths are compared, ordered and refused,
 * and how the set is stored as a JSON array. The first tests use a set that was never loaded, so
 * changes stay in memory. The fixture tests call load_ai_exclusions first, which ties the set to a
 * folder; from then on each successful change also rewrites the document there. Every change
 * returns the whole list in path order, or kAiExclusionFailed, so most checks compare that return
 * value, the list and the file's bytes with one another.
 */
#include "ai/exclusions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/errors.h"
#include "ai/files.h"
#include "support/temp_tree.h"

namespace tessarine::ai {
namespace {

namespace stdfs = std::filesystem;
using fs::path::Rules;
using Texts = std::vector<std::string>;

// Stands for a scan that knows every path, so the outcome of an add depends on the path and the
// set alone.
const ScannedItemCheck kAnyItem = [](std::string_view) { return true; };

// Binary mode and an explicit length keep \r\n, NUL and invalid UTF-8 bytes exactly as a test
// spells them.
void write_text(const stdfs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file that cannot be opened reads as an empty string, so a missing document shows up as a
// failed comparison and not as an exception.
std::string read_text(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Directory iteration has no fixed order, so compare the result directly only when a single name
// is expected.
std::vector<std::string> folder_names(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A refused add is reported with its path but does not stop the test; the empty list returned then
// usually fails the caller's comparison too.
Texts added(AiExclusions& ex, std::string_view p) {
  auto result = save_ai_exclusions(ex, p, true);
  EXPECT_TRUE(result.has_value()) << p;
  return result.value_or(Texts{});
}

// A path is excluded when it equals an entry, lies inside one, or is a parent of one. Whole names
// are compared, so Videos2 is not inside Videos although the text starts the same.
TEST(AiExclusions, ContainmentGoesBothWaysByComponents) {
  struct Case {
    Rules rules;
    std::string_view entry;
    std::string_view path;
    bool excluded;
  };
  const Case cases[] = {
      {Rules::Windows, R"(C:\Users\me\Videos)", R"(C:\Users\me\Videos)", true},
      {Rules::Windows, R"(C:\Users\me\Videos)", R"(C:\Users\me\Videos\a.mp4)", true},
      {Rules::Windows, R"(C:\Users\me\Videos)", "C:/Users/me/Videos/x/", true},
      {Rules::Windows, R"(C:\Users\me\Videos)", R"(C:\Users\me)", true},
      {Rules::Windows, R"(C:\Users\me\Videos)", R"(C:\)", true},
      {Rules::Windows, R"(C:\Users\me\Videos)", R"(C:\Users\me\Videos2)", false},
      {Rules::Windows, R"(C:\Users\me\Videos)", R"(C:\Users\me\Music)", false},
      {Rules::Windows, R"(C:\Users\me\Videos)", R"(C:\Users\Me\Videos\a.mp4)", false},
      {Rules::Windows, R"(C:\Users\me\Videos)", R"(c:\Users\me\Videos\a.mp4)", true},
      {Rules::Windows, R"(C:\Users\me\Videos)", R"(\\?\C:\Users\me\Videos)", false},
      {Rules::Windows, R"(\\?\C:\Users\me\Videos)", R"(C:\Users\me\Videos\a.mp4)", false},
      {Rules::Posix, "/home/me/Videos", "/home/me/Videos", true},
      {Rules::Posix, "/home/me/Videos", "/home/me/Videos/a.mp4", true},
      {Rules::Posix, "/home/me/Videos", "//home/me/./Videos/x/", true},
      {Rules::Posix, "/home/me/Videos", "/home/me", true},
      {Rules::Posix, "/home/me/Videos", "/", true},
      {Rules::Posix, "/home/me/Videos", "/home/me/Videos2", false},
      {Rules::Posix, "/home/me/Videos", "/home/me/videos/a.mp4", false},
      {Rules::Posix, "/home/me/Videos", "/home/me/Music", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " / " + std::string(c.path));
    // A new set for each case, so an entry from an earlier row cannot make a later path excluded.
    AiExclusions ex(c.rules);
    ASSERT_TRUE(save_ai_exclusions(ex, c.entry, true));
    EXPECT_EQ(is_ai_excluded(ex, c.path), c.excluded);
  }
  // The root is a parent of every absolute path, so it is the path most likely to match by mistake
  // when there are no entries.
  AiExclusions empty(Rules::Posix);
  EXPECT_FALSE(is_ai_excluded(empty, "/"));
}

// Equality is by components, and adding an equal path keeps the spelling that came first: c:/Data/
// leaves C:\Data in the list.
TEST(AiExclusions, EqualPathsMakeOneEntryWithTheFirstText) {
  AiExclusions ex(Rules::Windows);
  EXPECT_EQ(added(ex, R"(C:\Data)"), Texts{R"(C:\Data)"});
  EXPECT_EQ(added(ex, "c:/Data/"), Texts{R"(C:\Data)"});
  // A "." name in the middle is no component: held as written, equal to the path without it.
  EXPECT_EQ(added(ex, R"(C:\Data\.\x)"), (Texts{R"(C:\Data)", R"(C:\Data\.\x)"}));
  // Removal compares components as well, so C:\Data\x takes out the entry held as C:\Data\.\x.
  EXPECT_EQ(save_ai_exclusions(ex, R"(C:\Data\x)", false), Texts{R"(C:\Data)"});
  EXPECT_EQ(save_ai_exclusions(ex, "c:/Data/", false), Texts{});
  // Removing a path that is not in the set is no error; it returns the current list, empty here.
  EXPECT_EQ(save_ai_exclusions(ex, R"(C:\absent)", false), Texts{});
}

TEST(AiExclusions, ListsInPathOrder) {
  AiExclusions win(Rules::Windows);
  for (auto p : {R"(D:\x)", R"(C:\a b)", R"(C:\a\b)", R"(C:\z)", R"(\\server\share\x)"}) {
    added(win, p);
  }
  // The order goes component by component, not by text. As text, "C:\a b" would come before
  // "C:\a\b" because a space sorts below a backslash; by components, "a" is a prefix of "a b" and
  // comes first. The share sorts ahead of the drives.
  EXPECT_EQ(list_ai_exclusions(win),
            (Texts{R"(\\server\share\x)", R"(C:\a\b)", R"(C:\a b)", R"(C:\z)", R"(D:\x)"}));

  AiExclusions posix(Rules::Posix);
  // Names compare without case folding or locale: "A" (0x41) precedes "a" (0x61), and the UTF-8
  // bytes of é (0xC3 0xA9) follow all ASCII names.
  for (auto p : {"/b", "/a b", "/a/b", "/A", "/\xC3\xA9"}) added(posix, p);
  EXPECT_EQ(list_ai_exclusions(posix), (Texts{"/A", "/a/b", "/a b", "/b", "/\xC3\xA9"}));
}

TEST(AiExclusions, RefusesPathsThatAreNotAbsoluteOrHoldDotDot) {
  struct Case {
    Rules rules;
    std::string_view path;
  };
  const Case cases[] = {
      {Rules::Windows, R"(C:\a\..\b)"},
      {Rules::Windows, "C:x"},
      {Rules::Windows, R"(\x)"},
      {Rules::Windows, "x"},
      {Rules::Windows, R"(\\?\C:\a\.\b)"},
      {Rules::Windows, ""},
      {Rules::Posix, "/a/../b"},
      {Rules::Posix, "a/b"},
      {Rules::Posix, "./a"},
      {Rules::Posix, ""},
      {Rules::Posix, R"(C:\Data)"},
      {Rules::Posix, std::string_view("/a\0b", 4)},
      {Rules::Windows, std::string_view("C:\\a\0", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AiExclusions ex(c.rules);
    EXPECT_EQ(save_ai_exclusions(ex, c.path, true), std::unexpected(kAiExclusionFailed));
    // Removal validates the path too: an invalid one is an error, unlike a valid path that is
    // merely absent.
    EXPECT_EQ(save_ai_exclusions(ex, c.path, false), std::unexpected(kAiExclusionFailed));
    EXPECT_TRUE(list_ai_exclusions(ex).empty());
  }
}

TEST(AiExclusions, AddingNeedsAScannedItemRemovingDoesNot) {
  AiExclusions ex(Rules::Posix);
  int asked = 0;
  // Counts its calls, so the test can tell a refusal by the scan from one made without asking.
  const ScannedItemCheck not_in_scan = [&](std::string_view) {
    ++asked;
    return false;
  };
  EXPECT_EQ(set_ai_excluded(ex, not_in_scan, "/gone", true), std::unexpected(kAiExclusionFailed));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(set_ai_excluded(ex, kAnyItem, "/gone", true), Texts{"/gone"});
  // The scan does not know /gone any more, yet it can be removed, and the count staying at 1 shows
  // the check was not even called. Otherwise entries for deleted items could never be taken out.
  EXPECT_EQ(set_ai_excluded(ex, not_in_scan, "/gone", false), Texts{});
  EXPECT_EQ(asked, 1);
  // An empty check refuses the add instead of being called, which would throw
  // std::bad_function_call if it is a std::function.
  EXPECT_EQ(set_ai_excluded(ex, nullptr, "/x", true), std::unexpected(kAiExclusionFailed));
}

// Only names the paths; the folder is not created up front, so tests can see whether loading or
// saving makes it.
class AiExclusionsFile : public ::testing::Test {
 protected:
  [[nodiscard]] stdfs::path folder() const { return tree_.root() / "com.tessarine"; }
  [[nodiscard]] stdfs::path document() const { return folder() / "excluded-suggestions.json"; }
  void write_document(std::string_view text) {
    stdfs::create_directories(folder());
    write_text(document(), text);
  }

  testing::TempTree tree_;
};

TEST_F(AiExclusionsFile, MissingDocumentThenChangesWriteItCompact) {
  AiExclusions ex(Rules::Posix);
  load_ai_exclusions(ex, folder());
  EXPECT_TRUE(list_ai_exclusions(ex).empty());
  EXPECT_FALSE(stdfs::exists(folder()));  // loading writes nothing

  EXPECT_EQ(added(ex, "/srv/z"), Texts{"/srv/z"});
  // A backslash is an ordinary name character under Posix rules. In the document it and the quote
  // are escaped, while é stays as its UTF-8 bytes.
  EXPECT_EQ(added(ex, "/home/ann/Vidéos \"x\"\\"), (Texts{"/home/ann/Vidéos \"x\"\\", "/srv/z"}));
  EXPECT_EQ(read_text(document()), R"(["/home/ann/Vidéos \"x\"\\","/srv/z"])");
  EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"excluded-suggestions.json"});

  // A second set reading the same folder proves that the escaped text comes back unchanged.
  AiExclusions again(Rules::Posix);
  load_ai_exclusions(again, folder());
  EXPECT_EQ(list_ai_exclusions(again), list_ai_exclusions(ex));

  EXPECT_EQ(save_ai_exclusions(ex, "/absent", false), list_ai_exclusions(again));
  EXPECT_EQ(save_ai_exclusions(ex, "/srv/z/", false), Texts{"/home/ann/Vidéos \"x\"\\"});
  EXPECT_EQ(read_text(document()), R"(["/home/ann/Vidéos \"x\"\\"])");
}

TEST_F(AiExclusionsFile, WindowsEntriesAreWrittenWithBackslashesDoubled) {
  AiExclusions ex(Rules::Windows);
  load_ai_exclusions(ex, folder());
  added(ex, R"(D:\x)");
  added(ex, R"(C:\Program Files\a)");
  const std::string text = read_text(document());
  EXPECT_EQ(text, R"(["C:\\Program Files\\a","D:\\x"])");
  // The two quoted strings take 22 and 7 bytes, the brackets and comma 3, which gives 32 and
  // leaves no room for a line end.
  EXPECT_EQ(text.size(), 32u);
}

// Of eight entries three remain. The relative path, the one with ".." and the one with a NUL are
// dropped singly; "//a/" and the second "/b" equal earlier entries, whose spelling stays.
TEST_F(AiExclusionsFile, ReadsLenientlyAndDropsInvalidEntries) {
  write_document(
      " \r\n[ \"/b\" ,\t\"/a\",\"relative\",\"/a/../c\",\"//a/\",\"/\\u00e9\",\"/b\",\"/c\\u0000d\"\n]\n ");
  AiExclusions ex(Rules::Posix);
  load_ai_exclusions(ex, folder());
  EXPECT_EQ(list_ai_exclusions(ex), (Texts{"/a", "/b", "/\xC3\xA9"}));
  // Nothing is rewritten at load.
  EXPECT_EQ(read_text(document()).front(), ' ');
}

TEST_F(AiExclusionsFile, UnusableDocumentsGiveAnEmptySet) {
  // These fail as a whole, unlike an invalid path inside a good array: a single non-string loses
  // "/a" as well. A form feed is not JSON white space, and the last text is 13 bytes long, so its
  // NUL and second array are really written.
  const std::string_view documents[] = {
      R"(["/a",1])",
      R"(["/a"] x)",
      R"(["/a"]["/b"])",
      "\xEF\xBB\xBF[\"/a\"]",  // byte-order mark
      R"({"a":"/a"})",
      R"("/a")",
      R"([["/a"]])",
      R"(["/a",])",
      "[\"/a\xFF\"]",  // not UTF-8
      "",
      "[\"/a\"]\f",
      std::string_view("[\"/a\"]\0[\"/b\"]", 13),
  };
  for (std::string_view doc : documents) {
    SCOPED_TRACE(doc);
    write_document(doc);
    AiExclusions ex(Rules::Posix);
    load_ai_exclusions(ex, folder());
    EXPECT_TRUE(list_ai_exclusions(ex).empty());
    // The document path is still known: the next change replaces the file.
    EXPECT_EQ(added(ex, "/new"), Texts{"/new"});
    EXPECT_EQ(read_text(document()), R"(["/new"])");
  }
}

TEST_F(AiExclusionsFile, DocumentsOfAMillionBytesOrMoreAreIgnored) {
  // A valid document padded with white space to an exact size.
  const auto padded = [](std::size_t size) {
    // Trailing white space is allowed, so only the size decides between the two documents.
    std::string doc = R"(["/kept"])";
    doc.append(size - doc.size(), ' ');
    return doc;
  };
  write_document(padded(999'999));
  AiExclusions small(Rules::Posix);
  load_ai_exclusions(small, folder());
  EXPECT_EQ(list_ai_exclusions(small), Texts{"/kept"});

  write_document(padded(1'000'000));
  AiExclusions large(Rules::Posix);
  load_ai_exclusions(large, folder());
  EXPECT_TRUE(list_ai_exclusions(large).empty());
  EXPECT_EQ(added(large, "/new"), Texts{"/new"});
  EXPECT_EQ(read_text(document()), R"(["/new"])");
}

TEST_F(AiExclusionsFile, KeepsTheFirst5000InPathOrder) {
  // 6000 entries written in reverse order; path order is /e0000 ... /e5999.
  std::string doc = "[";
  for (int n = 5999; n >= 0; --n) {
    // Each quoted name has 8 characters, such as "/e0042" with its quotes, plus the terminating
    // NUL.
    char name[16];
    std::snprintf(name, sizeof name, "\"/e%04d\"", n);
    doc += name;
    // No comma after the last entry, as a trailing comma would make the whole document unusable.
    if (n > 0) doc += ',';
  }
  doc += ']';
  write_document(doc);

  AiExclusions ex(Rules::Posix);
  load_ai_exclusions(ex, folder());
  const Texts list = list_ai_exclusions(ex);
  ASSERT_EQ(list.size(), 5000u);
  // The file starts with /e5999, so keeping the first 5000 in file order would give /e1000 to
  // /e5999 instead.
  EXPECT_EQ(list.front(), "/e0000");
  EXPECT_EQ(list.back(), "/e4999");
  EXPECT_EQ(read_text(document()), doc);  // unchanged until the next change

  // At 5000 entries a new path is refused before anything is written, so the 1000 surplus entries
  // are still in the file.
  EXPECT_EQ(save_ai_exclusions(ex, "/new", true), std::unexpected(kAiExclusionFailed));
  EXPECT_EQ(read_text(document()), doc);
  // Adding one already present does not grow the set.
  EXPECT_EQ(save_ai_exclusions(ex, "/e0001", true)->size(), 5000u);

  // The first successful change writes the set as held in memory, and the surplus entries leave
  // the file. Had they stayed, the reload below would fill up to 5000 again instead of giving
  // 4999.
  auto removed = save_ai_exclusions(ex, "/e0000", false);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->size(), 4999u);
  AiExclusions reloaded(Rules::Posix);
  load_ai_exclusions(reloaded, folder());
  EXPECT_EQ(list_ai_exclusions(reloaded), *removed);
  EXPECT_EQ(added(ex, "/new").size(), 5000u);
}

TEST_F(AiExclusionsFile, AFailedWriteChangesNothing) {
  AiExclusions ex(Rules::Posix);
  load_ai_exclusions(ex, folder());
  added(ex, "/a");
  // A folder in the document's place: the rename over it fails.
  stdfs::remove(document());
  stdfs::create_directories(document() / "inside");

  // The set in memory must not run ahead of the document: after the failed write /b is neither
  // listed nor excluded.
  EXPECT_EQ(save_ai_exclusions(ex, "/b", true), std::unexpected(kAiExclusionFailed));
  EXPECT_EQ(list_ai_exclusions(ex), Texts{"/a"});
  EXPECT_FALSE(is_ai_excluded(ex, "/b"));
  // The temporary file is gone again.
  EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"excluded-suggestions.json"});
}

TEST_F(AiExclusionsFile, RecreatesAFolderThatWasRemoved) {
  AiExclusions ex(Rules::Posix);
  load_ai_exclusions(ex, folder());
  added(ex, "/a");
  stdfs::remove_all(folder());
  // The entries live in memory, so the new document holds /a again although its file was deleted.
  EXPECT_EQ(added(ex, "/b"), (Texts{"/a", "/b"}));
  EXPECT_EQ(read_text(document()), R"(["/a","/b"])");
}

TEST_F(AiExclusionsFile, ReadersSeeAChangeOnlyOnceItsDocumentIsInPlace) {
  AiExclusions ex(Rules::Posix);
  load_ai_exclusions(ex, folder());
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  // Three parties: the two readers and this thread, which starts adding only when both readers are
  // running.
  std::latch started(3);
  std::vector<std::jthread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      started.count_down();
      while (!done.load()) {
        const Texts seen = list_ai_exclusions(ex);
        // Readers count mismatches in an atomic, and the test checks the total once they have
        // ended.
        if (!std::ranges::is_sorted(seen, PathLess{Rules::Posix})) ++mismatches;
        if (seen.empty()) continue;
        // Entries are only added here, so a document read afterwards holds
        // at least what the list showed.
        const std::string doc = read_text(document());
        for (const std::string& entry : seen) {
          // The quotes are part of the search, or "/entry1" would be found inside "/entry10".
          if (doc.find('"' + entry + '"') == std::string::npos) ++mismatches;
        }
        if (!is_ai_excluded(ex, seen.back() + "/inside")) ++mismatches;
      }
    });
  }
  started.arrive_and_wait();
  for (int n = 0; n < 40; ++n) added(ex, "/entry" + std::to_string(n));
  // Set before clear(), whose jthread destructors join: the readers watch only this flag and would
  // otherwise loop for ever.
  done = true;
  readers.clear();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(list_ai_exclusions(ex).size(), 40u);
}

}  // namespace
}  // namespace tessarine::ai
