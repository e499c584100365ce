// Runs without the capabilities that let root ignore file permissions (the
// executable's main drops them), so the folders made unreadable here really
// are unreadable, also when the tests run as root.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/log.h"
#include "fs/posix/posix_platform.h"
#include "support/capabilities.h"
#include "support/temp_tree.h"

namespace tessarine::fs {
namespace {

using testing::TempTree;

void expect_permission_denied(const Error& error) {
  EXPECT_EQ(error.code(), Errc::AccessDenied);
  ASSERT_NE(error.os_error(), nullptr) << error.chain();
  EXPECT_EQ(error.os_error()->kind, Errc::AccessDenied);
  EXPECT_EQ(error.os_error()->code, EACCES);
  EXPECT_EQ(error.chain(), "Permission denied (os error 13)");
}

TEST(Capabilities, DroppedForEveryThread) {
  EXPECT_FALSE(testing::can_bypass_permissions());
  // Threads started later (listing pools, folder readers) inherit the set.
  auto in_thread = std::async(std::launch::async, [] { return testing::can_bypass_permissions(); });
  EXPECT_FALSE(in_thread.get());

  TempTree tree;
  tree.write_file("secret", 10);
  tree.make_unreadable("secret");
  const int fd = ::open(tree.path("secret").c_str(), O_RDONLY | O_CLOEXEC);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(err, EACCES);
}

class PosixPermissionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(testing::can_bypass_permissions()); }

  TempTree tree;
  PosixPlatform platform;
};

TEST_F(PosixPermissionTest, UnreadableFolderGivesPermissionDenied) {
  tree.write_file("locked/inside", 100);
  tree.make_unreadable("locked");
  const auto before = standard_listings().load();

  auto listing = platform.list_folder(tree.path("locked"));
  ASSERT_FALSE(listing.has_value());
  expect_permission_denied(listing.error());
  EXPECT_EQ(standard_listings().load(), before);

  auto capped = platform.list_folder_capped(tree.path("locked"), 10);
  ASSERT_FALSE(capped.has_value());
  expect_permission_denied(capped.error());

  // Its own facts come from the parent, which stays readable.
  auto parent = platform.list_folder(tree.path());
  ASSERT_TRUE(parent.has_value());
  ASSERT_EQ(parent->size(), 1u);
  EXPECT_EQ(parent->front().name, "locked");
  EXPECT_TRUE(parent->front().is_dir);
  ASSERT_TRUE(platform.link_facts(tree.path("locked")).has_value());

  // What lies inside cannot be reached at all.
  auto inside = platform.path_facts(tree.path("locked/inside"));
  ASSERT_FALSE(inside.has_value());
  expect_permission_denied(inside.error());
  auto canonical = platform.canonicalize(tree.path("locked/inside"));
  ASSERT_FALSE(canonical.has_value());
  expect_permission_denied(canonical.error());
}

TEST_F(PosixPermissionTest, EntriesWhoseFactsCannotBeReadAreWarnedAndSkipped) {
  // Readable but not searchable: the names can be read, their facts cannot.
  tree.write_file("names-only/a", 1);
  tree.write_file("names-only/b", 1);
  ASSERT_EQ(::chmod(tree.path("names-only").c_str(), 0444), 0);

  log::CaptureSink capture;
  auto listing = platform.list_folder(tree.path("names-only"));
  ASSERT_TRUE(listing.has_value()) << listing.error().chain();
  EXPECT_TRUE(listing->empty());

  auto warnings = capture.matching("error reading entry: ");
  ASSERT_EQ(warnings.size(), 2u);
  for (const log::Event& event : warnings) {
    EXPECT_EQ(event.level, log::Level::Warn);
    EXPECT_EQ(event.target, "tessarine_lib::fs");
    EXPECT_EQ(event.message, "error reading entry: Permission denied (os error 13)");
    ASSERT_EQ(event.fields.size(), 1u);
    EXPECT_EQ(event.fields[0].first, "dir");
    EXPECT_EQ(event.fields[0].second, tree.path("names-only"));
  }

  // Listed through an open folder, each failed entry comes back with its name.
  auto folder = platform.open_folder(nullptr, tree.path("names-only"), nullptr);
  ASSERT_TRUE(folder.has_value());
  auto open_listing = platform.list_open_folder(**folder);
  ASSERT_TRUE(open_listing.has_value());
  EXPECT_TRUE(open_listing->entries.empty());
  ASSERT_EQ(open_listing->errors.size(), 2u);
  std::set<std::string> names;
  for (const EntryError& e : open_listing->errors) {
    names.insert(e.name);
    expect_permission_denied(e.error);
  }
  EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));

  // The capped listing keeps such entries, each with its error.
  auto capped = platform.list_folder_capped(tree.path("names-only"), 10);
  ASSERT_TRUE(capped.has_value());
  ASSERT_EQ(capped->entries.size(), 2u);
  for (const CappedEntry& entry : capped->entries) {
    SCOPED_TRACE(entry.name);
    ASSERT_FALSE(entry.facts.has_value());
    expect_permission_denied(entry.facts.error());
  }
}

}  // namespace
}  // namespace tessarine::fs
