/*
 * Checks how saved folder access is restored, parsed and saved, using a record file in a temporary
 * tree. The fixture supplies the data folder through a callback, and its tests plant a record, run
 * a restore and compare both the reply and the bytes left on disk. The parser is also tested
 * directly on text, without the fixture. The expected restore result is that of a platform without
 * folder bookmarks, so a well-formed record still yields no paths here.
 */
#include "access/folder_access.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "support/temp_tree.h"

namespace tessarine::access {
namespace {

// A file that cannot be opened reads as empty text, just like an empty file, so comparing with
// non-empty text also proves the file is there.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content but creates no folders, so the tests make "app" before calling this.
void write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class RestoreInSandbox : public ::testing::Test {
 protected:
  // The callback captures the fixture and works out the path when called, so it must not outlive
  // the test.
  DataDir data_dir() {
    return [this]() -> Result<std::filesystem::path> { return tree_.root() / "app"; };
  }
  std::string file() { return tree_.path("app/access-bookmarks.json"); }

  tessarine::testing::TempTree tree_;
};

TEST_F(RestoreInSandbox, BookmarksThatCannotBeResolvedAreDroppedOnce) {
  tree_.make_dir("app");
  write(file(), R"({"read_write":true,"last":"/b","bookmarks":{"/b":[1,2,255],"/a":[0]}})");
  // One sink spans both restores: the count of 2 after the second call therefore means that call
  // added no warning.
  log::CaptureSink log;

  const AccessRestoreReply reply = restore_folder_access(true, data_dir());
  EXPECT_EQ(reply.last, std::nullopt);
  EXPECT_TRUE(reply.paths.empty());
  EXPECT_EQ(access_restore_json(reply), R"({"last":null,"paths":[]})");
  const auto warnings = log.matching("saved folder access no longer works: ");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message,
            "saved folder access no longer works: folder bookmarks are only supported on macOS");
  EXPECT_EQ(warnings[0].target, "tessarine_lib::access");
  // Dropping "/b" also clears "last", which named it, while "read_write" keeps its value.
  EXPECT_EQ(read(file()), R"({"read_write":true,"last":null,"bookmarks":{}})");

  // Nothing left to drop: nothing logged, the file left alone.
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  const AccessRestoreReply again = restore_folder_access(true, data_dir());
  EXPECT_TRUE(again.paths.empty());
  EXPECT_EQ(log.matching("saved folder access").size(), 2u);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  // Equal text alone would not show a file replaced by an identical copy; the new copy would have
  // another inode.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read(file()), R"({"read_write":true,"last":null,"bookmarks":{}})");
}

// Each text breaks one rule: not JSON, a number for "read_write", a byte above 255, no "last". The
// file must keep its exact bytes, unlike a valid record whose bookmarks fail to resolve.
TEST_F(RestoreInSandbox, AFileThatIsNotTheRecordIsLeftAlone) {
  tree_.make_dir("app");
  for (const std::string& text :
       {std::string("{not json"), std::string(R"({"read_write":1,"last":null,"bookmarks":{}})"),
        std::string(R"({"read_write":false,"last":null,"bookmarks":{"/a":[256]}})"),
        std::string(R"({"read_write":false,"bookmarks":{"/a":[1]}})")}) {
    SCOPED_TRACE(text);
    write(file(), text);
    const AccessRestoreReply reply = restore_folder_access(true, data_dir());
    EXPECT_EQ(reply.last, std::nullopt);
    EXPECT_TRUE(reply.paths.empty());
    EXPECT_EQ(read(file()), text);
  }
}

// The record is read as the whole document read into a value gives it: of
// a name repeated in one object the last value counts, other names are
// ignored whatever they hold, and the bookmarks come in byte order of their
// paths, each once.
TEST(ReadSavedAccess, TheLastOfARepeatedNameCounts) {
  using Bookmarks = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<Bookmarks> bookmarks;  // none: not the record
    std::optional<std::string> last;
  };
  // Validity is judged after repeats are settled: "/a":[256] followed by "/a":[3] is accepted as
  // 3, while a good [3] followed by {} rejects the whole record. A repeated "bookmarks" replaces
  // the earlier object instead of merging with it, so "/x" disappears and only "/y" remains.
  const Case cases[] = {
      {"the record", R"({"read_write":true,"last":"/b","bookmarks":{"/b":[1,2,255],"/a":[0]}})",
       Bookmarks{{"/a", {0}}, {"/b", {1, 2, 255}}}, "/b"},
      {"a path saved again", R"({"read_write":true,"last":null,"bookmarks":{"/a":[256],"/b":[],"/a":[3]}})",
       Bookmarks{{"/a", {3}}, {"/b", {}}}, std::nullopt},
      {"a path saved again wrongly", R"({"read_write":true,"last":null,"bookmarks":{"/a":[3],"/a":{}}})",
       std::nullopt, std::nullopt},
      {"members given twice",
       R"({"bookmarks":{"/x":[1]},"read_write":1,"last":7,"read_write":false,"last":"/y",)"
       R"("other":[{"a":[{}]}],"bookmarks":{"/y":[9,8]}})",
       Bookmarks{{"/y", {9, 8}}}, "/y"},
      {"a byte beyond 255", R"({"read_write":true,"last":null,"bookmarks":{"/a":[256]}})", std::nullopt,
       std::nullopt},
      {"a byte written -0", R"({"read_write":true,"last":null,"bookmarks":{"/a":[-0]}})", std::nullopt,
       std::nullopt},
      {"a byte in an array", R"({"read_write":true,"last":null,"bookmarks":{"/a":[[1]]}})", std::nullopt,
       std::nullopt},
      {"no last", R"({"read_write":true,"bookmarks":{}})", std::nullopt, std::nullopt},
      {"bookmarks not an object", R"({"read_write":true,"last":null,"bookmarks":[]})", std::nullopt,
       std::nullopt},
      {"an array", R"([{"read_write":true,"last":null,"bookmarks":{}}])", std::nullopt, std::nullopt},
      {"text after the object", R"({"read_write":true,"last":null,"bookmarks":{}} x)", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SavedAccess> read = read_saved_access(c.text);
    // Past this check both optionals are filled or both empty, which makes the dereferences below
    // valid. For a rejected text, "last" is not compared.
    ASSERT_EQ(read.has_value(), c.bookmarks.has_value());
    if (!read) continue;
    EXPECT_EQ(read->bookmarks, *c.bookmarks);
    EXPECT_EQ(read->last, c.last);
  }
}

// The flag shows that outside a sandbox the data folder is not even asked for, and that a save
// there still counts as success.
TEST_F(RestoreInSandbox, OutsideASandboxNothingIsReadOrWritten) {
  bool asked = false;
  const DataDir dir = [&]() -> Result<std::filesystem::path> {
    asked = true;
    return tree_.root();
  };
  EXPECT_TRUE(restore_folder_access(false, dir).paths.empty());
  EXPECT_TRUE(save_folder_access(false, dir, "/x").has_value());
  EXPECT_FALSE(asked);
  // Inside, a folder that cannot be resolved is the answer of a save.
  const DataDir broken = []() -> Result<std::filesystem::path> { return fail("no home folder"); };
  EXPECT_EQ(save_folder_access(true, broken, "/x").error(), "no home folder");
  // A restore turns the same failure into an empty reply, where the save returns its message.
  EXPECT_EQ(restore_folder_access(true, broken).paths.size(), 0u);
}

}  // namespace
}  // namespace tessarine::access
