// Whatever the records of rank, review and explain requests say, no name of
// the user, of another user, of a volume, of a server or of a share that the
// tree holds leaves the machine.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ai/candidates.h"
#include "ai/insights_support.h"
#include "ai/metadata/explain_item.h"
#include "ai/metadata/item_records.h"
#include "ai/metadata/location.h"
#include "fs/path.h"

namespace tessarine::ai {
namespace {

using testing::InsightsFixture;
using testing::kGiB1;
using testing::kMiB;

const std::vector<std::string> kPrivateNames = {
    "fixtureuser", "otheruser", "BACKUPVOL", "fileserver", "sharename", "OFFICE",
    "sftphost",    "afphost",   "afpshare",  "davhost",    "davfolder"};

// Shares the desktop mounted through gvfs: the server, share, user and domain
// are in the folder name of the mount.
const std::string kGvfs = "/run/user/1000/gvfs/";
const std::vector<std::string> kGvfsMounts = {
    "smb-share:domain=OFFICE,server=fileserver,share=sharename,user=otheruser",
    "sftp:host=sftphost,port=2222,user=otheruser",
    "afp-volume:host=afphost,user=otheruser,volume=afpshare",
    "dav:host=davhost,ssl=true,prefix=%2Fdavfolder",
};

void expect_private_names_absent(const std::string& body) {
  for (const std::string& name : kPrivateNames) {
    EXPECT_EQ(body.find(name), std::string::npos) << name << " in " << body;
  }
}

// The rank and the review records of a request, as JSON arrays.
std::pair<nlohmann::json, nlohmann::json> record_lists(const std::vector<ItemRecord>& records) {
  nlohmann::json rank = nlohmann::json::array();
  nlohmann::json review = nlohmann::json::array();
  for (const ItemRecord& r : records) {
    rank.push_back(metadata_item_to_value(r.rank));
    review.push_back(review_metadata_item_to_value(r.review));
  }
  return {std::move(rank), std::move(review)};
}

void collect_paths(const api::TreeNode& node, const std::string& path,
                   std::vector<std::string>& out) {
  out.push_back(path);
  for (const api::TreeNode& child : node.children) {
    collect_paths(child, fs::path::join(path, child.name), out);
  }
}

TEST(RequestPrivacy, NoUserVolumeServerOrShareNameInAnyRequestBody) {
  InsightsFixture fixture("/home/fixtureuser");
  auto& p = *fixture.platform;
  p.add_file("/home/fixtureuser/Downloads/disk.iso", 2 * kGiB1);
  p.add_file("/home/fixtureuser/.cache/pip/blob.bin", 200 * kMiB);
  p.add_file("/home/fixtureuser/work/data/big.bin", 6 * kGiB1);
  p.add_file("/home/otheruser/proj/package.json", 10);
  p.add_file("/home/otheruser/proj/node_modules/dep.bin", 300 * kMiB);
  p.add_file("/home/otheruser/Videos/film.mp4", 2 * kGiB1);
  p.add_file("/media/fixtureuser/BACKUPVOL/steamapps/appmanifest_1.acf", 1);
  p.add_file("/media/fixtureuser/BACKUPVOL/steamapps/common/Game/data.pak", 2 * kGiB1);
  p.add_file("/media/fixtureuser/BACKUPVOL/archive/old.bin", 300 * kMiB);
  for (const std::string& mount : kGvfsMounts) {
    p.add_file(kGvfs + mount + "/films/film.mkv", 2 * kGiB1);
    p.add_file(kGvfs + mount + "/old.bin", 300 * kMiB);
  }
  const api::TreeNode root = fixture.scan("/");
  const InsightsScope scope = fixture.scope();
  const Environment environment;

  // Review road: the rank and the review records.
  auto candidates = collect_candidates(root, std::nullopt, scope);
  ASSERT_TRUE(candidates);
  const std::vector<ItemRecord> records =
      collect_item_records(root, scope, std::move(*candidates), 0);
  ASSERT_GE(records.size(), 4u);
  const auto [rank, review] = record_lists(records);
  expect_private_names_absent(rank.dump());
  expect_private_names_absent(review.dump());
  // The game folder on the removable volume is among them, anonymised.
  EXPECT_NE(rank.dump().find("/media/\u2026/<volume>/steamapps/common/Game"), std::string::npos);

  // Explain road: every node of the tree may be asked about.
  std::vector<std::string> paths;
  collect_paths(root, root.name, paths);
  ASSERT_GT(paths.size(), 15u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto candidate = collect_candidates(root, path, scope);
    ASSERT_TRUE(candidate);
    ASSERT_EQ(candidate->size(), 1u);
    const auto item =
        describe_explain_item(candidate->front(), root, fixture.home, *fixture.platform,
                              environment, fixture.api->excluded_paths);
    ASSERT_TRUE(item);
    expect_private_names_absent(explain_item_to_value(*item).dump());
  }

  // A network share, as the root of a scan.
  const api::TreeNode share =
      testing::node("//fileserver/sharename", 0, false, {testing::node("films", 0)});
  InsightItem films;
  films.path = "//fileserver/sharename/films";
  films.input.kind = "folder";
  const auto item = describe_explain_item(films, share, fixture.home, *fixture.platform,
                                          environment, fixture.api->excluded_paths);
  ASSERT_TRUE(item);
  expect_private_names_absent(explain_item_to_value(*item).dump());
  expect_private_names_absent(describe_location(films.path, fixture.home));

  // A share mounted through gvfs, as the root of a scan.
  for (const std::string& mount : kGvfsMounts) {
    SCOPED_TRACE(mount);
    const api::TreeNode gvfs_share =
        testing::node(kGvfs + mount, 0, false, {testing::node("films", 0)});
    InsightItem in_share;
    in_share.path = kGvfs + mount + "/films";
    in_share.input.kind = "folder";
    const auto gvfs_item =
        describe_explain_item(in_share, gvfs_share, fixture.home, *fixture.platform, environment,
                              fixture.api->excluded_paths);
    ASSERT_TRUE(gvfs_item);
    expect_private_names_absent(explain_item_to_value(*gvfs_item).dump());
    expect_private_names_absent(describe_location(in_share.path, fixture.home));
  }
}

// Names that are not valid UTF-8 reach the rank, review and explain records
// as text: every request body can be written as JSON (a strict dump throws on
// invalid UTF-8) and holds none of the raw bytes.
TEST(RequestPrivacy, NamesThatAreNotUtf8MakeWholeRequestBodies) {
  InsightsFixture fixture("/home/me");
  auto& p = *fixture.platform;
  p.add_file("/home/me/Downloads/bad\xFF\xFEname.iso", 2 * kGiB1);
  p.add_file("/home/me/Videos/lat1_\xE9t\xE9/film.mp4", 2 * kGiB1);
  p.add_file("/home/me/.cache/pip\xC0/blob\xFF.bin", 300 * kMiB);
  const api::TreeNode root = fixture.scan("/home/me");
  const InsightsScope scope = fixture.scope();
  const auto strict = [](const nlohmann::json& body) {
    std::string text;
    EXPECT_NO_THROW(text = body.dump());
    for (const char raw : {'\xFF', '\xFE', '\xE9', '\xC0'}) {
      EXPECT_EQ(text.find(raw), std::string::npos) << text;
    }
  };

  auto candidates = collect_candidates(root, std::nullopt, scope);
  ASSERT_TRUE(candidates);
  std::vector<std::string> paths;
  for (const InsightItem& item : *candidates) paths.push_back(item.path);
  EXPECT_EQ(paths.size(), 3u);
  const auto [rank, review] =
      record_lists(collect_item_records(root, scope, std::move(*candidates), 0));
  strict(rank);
  strict(review);

  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto candidate = collect_candidates(root, path, scope);
    ASSERT_TRUE(candidate);
    ASSERT_EQ(candidate->size(), 1u);
    // The item keeps its exact path; only what is sent is text.
    EXPECT_EQ(candidate->front().path, path);
    const auto item =
        describe_explain_item(candidate->front(), root, fixture.home, *fixture.platform,
                              Environment{}, fixture.api->excluded_paths);
    ASSERT_TRUE(item);
    strict(explain_item_to_value(*item));
  }
}

}  // namespace
}  // namespace tessarine::ai
