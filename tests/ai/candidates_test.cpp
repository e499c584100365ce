/*
 * Checks which nodes of a scanned folder tree are reported as candidates, with what class, rule
 * and signature, and how those reports become a short numbered list. The main fixture builds one
 * fake home folder, scans it, and lets tests walk the tree as a whole or for one requested path.
 * collect_candidates then resolves overlaps, sorts by size and numbers what is left. Other tests
 * use small trees of their own, some built by hand, to reach exact limits. Files must be added
 * before the scan, because the walk works on the scanned tree.
 */
#include "ai/candidates.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/exclusions.h"
#include "ai/insights_support.h"

namespace tessarine::ai {
namespace {

using testing::InsightsFixture;
using testing::kGiB1;
using testing::kMiB;
using testing::node;

// Seven of these make 6300 MiB, above the 5 GiB (5120 MiB) of video that a collection needs.
constexpr std::uint64_t kVideo = 900 * kMiB;

// Returns a pointer into `found`, or null when the path was not reported. The vector must outlive
// the pointer; the order check subtracts data() from it to get an index.
const FoundCandidate* find(const std::vector<FoundCandidate>& found, std::string_view path) {
  const auto it =
      std::ranges::find(found, path, [](const FoundCandidate& f) { return f.item.path; });
  return it == found.end() ? nullptr : &*it;
}

// One home folder with an example of each rule, and near misses beside them.
class CandidateWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& p = *fixture_.platform;
    // 150 MiB clears the 100 MiB that most locations need.
    p.add_file("/home/me/.cache/pip/wheel.bin", 150 * kMiB);
    p.add_file("/home/me/Library/Caches/org.example.viewer/blob", 150 * kMiB);
    // A folder name of 90 characters is not carried into the signature: it becomes "<app>", and
    // the item cannot be enriched.
    p.add_file("/home/me/Library/Caches/" + std::string(90, 'x') + "/blob", 150 * kMiB);
    // Archives need 1 GiB, so 900 MiB stays below their limit, while the 1200 MiB simulator device
    // on the next line is above the same one.
    p.add_file("/home/me/Library/Developer/Xcode/Archives/a.bin", 900 * kMiB);
    p.add_file("/home/me/Library/Developer/CoreSimulator/Devices/ABC/data.bin", 1200 * kMiB);
    p.add_file("/home/me/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw",
               150 * kMiB);
    // Build output beside its marker file, and beside a folder of that name.
    p.add_file("/home/me/dev/rust/Cargo.toml", 10);
    p.add_file("/home/me/dev/rust/target/debug.bin", 120 * kMiB);
    // A folder with the marker's name: build output counts beside a Cargo.toml that is a file, so
    // this target must not be reported.
    p.add_folder("/home/me/dev/fake/Cargo.toml");
    p.add_file("/home/me/dev/fake/target/debug.bin", 120 * kMiB);
    // node_modules of a project, and one whose package.json is a link.
    p.add_file("/home/me/dev/web/package.json", 10);
    p.add_file("/home/me/dev/web/node_modules/dep.bin", 200 * kMiB);
    p.add_symlink("/home/me/dev/linked/package.json", 10);
    p.add_file("/home/me/dev/linked/node_modules/dep.bin", 200 * kMiB);
    // Large files: in the user area, in AppData, in tooling, in an app bundle.
    p.add_file("/home/me/Downloads/disk.iso", 2 * kGiB1);
    p.add_file("/home/me/AppData/disk.iso", 2 * kGiB1);
    p.add_file("/home/me/dev/web/node_modules/disk.iso", 2 * kGiB1);
    p.add_file("/home/me/Downloads/Tool.app/disk.iso", 2 * kGiB1);
    // Video collections (each video under the large-file size): 6300 MiB of
    // video in 8 GiB; in 9 GiB; straight in home; in a Mercurial working copy.
    add_videos("/home/me/Videos/trip", 7);
    // Fills the folder to 8192 MiB, of which 6300 MiB is video: about 77 percent, above the seven
    // tenths required. The same video in the 9216 MiB of "long" is about 68 percent and falls
    // short.
    p.add_file("/home/me/Videos/trip/notes.bin", 8192 * kMiB - 7 * kVideo);
    add_videos("/home/me/Videos/long", 7);
    p.add_file("/home/me/Videos/long/notes.bin", 9216 * kMiB - 7 * kVideo);
    // 10,800 MiB of nothing but video, so what keeps it out is its place directly in home, not its
    // size or share.
    add_videos("/home/me/Films", 12);
    p.add_folder("/home/me/work/clip/.hg");
    add_videos("/home/me/work/clip", 7);
    // An excluded cache, and one with an unreadable folder inside.
    p.add_file("/home/me/Library/Caches/com.hidden/blob", 150 * kMiB);
    p.add_file("/home/me/.npm/_cacache/index.bin", 200 * kMiB);
    p.add_folder("/home/me/.npm/_cacache/locked");
    // Denied before the scan, so that the scan meets the unreadable folder. The cache around it
    // still qualifies by size but cannot be marked.
    p.deny("/home/me/.npm/_cacache/locked");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the
    // exclusion in place.
    ASSERT_TRUE(save_ai_exclusions(fixture_.ai->excluded_paths,
                                   "/home/me/Library/Caches/com.hidden", true));
    root_ = fixture_.scan("/home/me");
  }

  void add_videos(const std::string& folder, int count) {
    for (int k = 0; k < count; ++k) {
      fixture_.platform->add_file(folder + "/v" + std::to_string(k) + ".mp4", kVideo);
    }
  }

  // Without a requested path the walk reports the nodes that may be marked. With one it reports
  // that single node whatever it qualified as, which lets a test see why it was left out.
  std::vector<FoundCandidate> walk(std::optional<std::string> requested = std::nullopt) {
    std::vector<FoundCandidate> found;
    walk_candidates(root_, root_.name, found, requested, fixture_.scope());
    return found;
  }

  InsightsFixture fixture_;
  api::TreeNode root_;
};

TEST_F(CandidateWalkTest, ReportsMarkableNodesOfEachRule) {
  struct Case {
    std::string path;
    CandidateClass cls;
    std::string rule;
    std::string sig;
    bool personal;
    bool can_enrich;
  };
  const std::vector<Case> cases = {
      {"/home/me/.cache", CandidateClass::Location, "toolCache", "~/.cache", false, false},
      {"/home/me/.cache/pip", CandidateClass::Location, "toolCache", "~/.cache/pip", false, true},
      {"/home/me/Library/Caches/org.example.viewer", CandidateClass::Location, "appCache",
       "~/Library/Caches/org.example.viewer", false, true},
      {"/home/me/Library/Caches/" + std::string(90, 'x'), CandidateClass::Location, "appCache",
       "~/Library/Caches/<app>", false, false},
      {"/home/me/Library/Developer/CoreSimulator/Devices/ABC", CandidateClass::Location,
       "simulatorDevice", "~/Library/Developer/CoreSimulator/Devices/<device>", false, false},
      {"/home/me/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw",
       CandidateClass::Location, "dockerDisk",
       "~/Library/Containers/com.docker.docker/Data/vms/<n>/data/Docker.raw", false, false},
      {"/home/me/dev/rust/target", CandidateClass::Location, "buildOutput", "*/<project>/target",
       false, false},
      {"/home/me/dev/web/node_modules", CandidateClass::Location, "nodeModules",
       "*/web/node_modules", false, true},
      {"/home/me/Downloads/disk.iso", CandidateClass::LargeFile, "diskImage",
       "~/Downloads/<personal>/file.iso", true, false},
      {"/home/me/Videos/trip", CandidateClass::Media, "mediaCollection", "<personal>/folder", true,
       false},
  };
  const std::vector<FoundCandidate> found = walk();
  std::vector<std::string> paths;
  for (const FoundCandidate& f : found) paths.push_back(f.item.path);
  std::vector<std::string> expected_paths;
  for (const Case& c : cases) expected_paths.push_back(c.path);
  // Sorted on both sides, so this comparison is about which paths are reported. The order of the
  // walk is checked separately at the end.
  std::ranges::sort(paths);
  std::ranges::sort(expected_paths);
  EXPECT_EQ(paths, expected_paths);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FoundCandidate* f = find(found, c.path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->cls, c.cls);
    EXPECT_EQ(f->item.rule, c.rule);
    EXPECT_EQ(f->item.input.sig, c.sig);
    EXPECT_EQ(f->item.input.personal, c.personal);
    EXPECT_EQ(f->item.can_enrich, c.can_enrich);
    EXPECT_TRUE(f->item.can_mark);
    EXPECT_EQ(f->item.source, AnswerSource::Local);
    // The walk leaves the number at 0 and the optional details empty; collect_candidates assigns
    // the numbers.
    EXPECT_EQ(f->item.input.i, 0u);
    EXPECT_FALSE(f->item.last_opened || f->item.managed_by || f->item.remover || f->item.answer);
  }
  // Pre-order: a node comes before its descendants.
  EXPECT_LT(find(found, "/home/me/.cache") - found.data(),
            find(found, "/home/me/.cache/pip") - found.data());
}

TEST_F(CandidateWalkTest, RequestedNodesShowWhyOthersWereNotReported) {
  struct Case {
    std::string path;
    CandidateClass cls;
    std::optional<std::string> rule;
    bool can_enrich;
  };
  // A rule can be named although the node did not qualify; the class tells the difference.
  // Archives holds 900 MiB of the 1 GiB it needs, whereas Library/Caches and CoreSimulator are
  // large enough but are no locations themselves, unlike the folders below them. The last two rows
  // do qualify, and it is can_mark that is refused.
  const std::vector<Case> cases = {
      // Not large enough, or never a location by their signature.
      {"/home/me/Library/Developer/Xcode/Archives", CandidateClass::Unmatched, "archives", false},
      {"/home/me/Library/Caches", CandidateClass::Unmatched, "appCache", false},
      {"/home/me/Library/Developer/CoreSimulator", CandidateClass::Unmatched, "simulator", false},
      // A marker that is a folder, a package.json that is a link.
      {"/home/me/dev/fake/target", CandidateClass::Unmatched, std::nullopt, true},
      {"/home/me/dev/linked/node_modules", CandidateClass::Unmatched, "nodeModules", true},
      // Large files outside the user area or in tooling.
      {"/home/me/AppData/disk.iso", CandidateClass::Unmatched, std::nullopt, true},
      {"/home/me/dev/web/node_modules/disk.iso", CandidateClass::Unmatched, std::nullopt, true},
      // Qualifying, but refused by the safety rules (inside an app bundle).
      {"/home/me/Downloads/Tool.app/disk.iso", CandidateClass::LargeFile, "diskImage", false},
      // Too little video; straight in home; under version control.
      {"/home/me/Videos/long", CandidateClass::Unmatched, std::nullopt, true},
      {"/home/me/Films", CandidateClass::Unmatched, std::nullopt, true},
      {"/home/me/work/clip", CandidateClass::Unmatched, std::nullopt, true},
      // Qualifying, but excluded, or with an unreadable folder inside.
      {"/home/me/Library/Caches/com.hidden", CandidateClass::Location, "appCache", true},
      {"/home/me/.npm/_cacache", CandidateClass::Location, "npm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<FoundCandidate> found = walk(c.path);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].item.path, c.path);
    EXPECT_EQ(found[0].cls, c.cls);
    EXPECT_EQ(found[0].item.rule, c.rule);
    EXPECT_EQ(found[0].item.can_enrich, c.can_enrich);
    EXPECT_FALSE(found[0].item.can_mark);
  }
  // A requested markable node can be marked.
  const std::vector<FoundCandidate> cache = walk("/home/me/.cache/pip");
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache[0].item.can_mark);
}

TEST_F(CandidateWalkTest, RequestedPathsThatNameNoNodeReportNothing) {
  // Paths are matched exactly, so a trailing slash names no node. The others lie outside the
  // scanned root, do not exist, or, like the ten-byte Cargo.toml, exist on the platform without
  // being found as a node. The walk reports this as an empty list, the collection as kAiNotInScan.
  for (const std::string path :
       {"/home/me/.cache/", "/home/other", "/home/me/nothing", "/home/me/dev/rust/Cargo.toml"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(walk(path).empty());
    EXPECT_EQ(collect_candidates(root_, path, fixture_.scope()).error(), kAiNotInScan);
  }
}

TEST_F(CandidateWalkTest, CollectionKeepsOuterOrHigherClassItemsNumberedBySize) {
  const auto collected = collect_candidates(root_, std::nullopt, fixture_.scope());
  ASSERT_TRUE(collected);
  std::vector<std::string> paths;
  for (const InsightItem& item : *collected) paths.push_back(item.path);
  // .cache and .cache/pip are equally large: the folder, sorting first, stays.
  const std::vector<std::string> expected = {
      "/home/me/Videos/trip",
      "/home/me/dev/web/node_modules",  // 200 MiB and a 2 GiB image that is no candidate
      "/home/me/Downloads/disk.iso",
      "/home/me/Library/Developer/CoreSimulator/Devices/ABC",
      "/home/me/.cache",
      "/home/me/Library/Caches/org.example.viewer",
      "/home/me/Library/Caches/" + std::string(90, 'x'),
      "/home/me/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw",
      "/home/me/dev/rust/target",
  };
  EXPECT_EQ(paths, expected);
  // The number is the position in the sorted list, counted from 0.
  for (std::size_t i = 0; i < collected->size(); ++i) EXPECT_EQ((*collected)[i].input.i, i);
}

TEST(CandidateCollection, ANestedHigherClassDisplacesItsContainer) {
  InsightsFixture fixture;
  auto& p = *fixture.platform;
  for (int k = 0; k < 7; ++k)
    p.add_file("/home/me/Videos/trip/v" + std::to_string(k) + ".mp4", kVideo);
  // The folder above qualifies as a collection: 6300 MiB of video in about 7324 MiB. The marker
  // beside "target" makes the inner folder a location, which is the higher class.
  p.add_file("/home/me/Videos/trip/proj/Cargo.toml", 1);
  p.add_file("/home/me/Videos/trip/proj/target/out.bin", kGiB1);
  const api::TreeNode root = fixture.scan("/home/me");
  const auto collected = collect_candidates(root, std::nullopt, fixture.scope());
  ASSERT_TRUE(collected);
  // Just one of two overlapping items may stay. Class decides before nesting or size, so the
  // larger outer collection gives way to the 1 GiB inside it.
  ASSERT_EQ(collected->size(), 1u);
  EXPECT_EQ((*collected)[0].path, "/home/me/Videos/trip/proj/target");
}

TEST(CandidateCollection, KeepsTheThirtyLargestOfManyByComponents) {
  InsightsFixture fixture;
  // 35 caches of distinct sizes; "data" and "database" do not overlap.
  for (int k = 0; k < 33; ++k) {
    fixture.platform->add_file("/home/me/Library/Caches/app" + std::to_string(k) + "/blob",
                               (200 + k) * kMiB);
  }
  fixture.platform->add_file("/home/me/Library/Caches/data/blob", 300 * kMiB);
  // "data" is a prefix of "database" as text but not as a path. Comparing strings instead of
  // components would drop one of them as nested.
  fixture.platform->add_file("/home/me/Library/Caches/database/blob", 300 * kMiB);
  const api::TreeNode root = fixture.scan("/home/me");
  const auto collected = collect_candidates(root, std::nullopt, fixture.scope());
  ASSERT_TRUE(collected);
  ASSERT_EQ(collected->size(), kMaxCandidates);
  // Equal sizes: the path that sorts first comes first.
  EXPECT_EQ((*collected)[0].path, "/home/me/Library/Caches/data");
  EXPECT_EQ((*collected)[1].path, "/home/me/Library/Caches/database");
  EXPECT_EQ((*collected)[2].path, "/home/me/Library/Caches/app32");
  EXPECT_EQ(collected->back().path, "/home/me/Library/Caches/app5");
  for (std::size_t i = 0; i < collected->size(); ++i) EXPECT_EQ((*collected)[i].input.i, i);

  // A scanned folder without candidates gives an empty list, not an error: no path was requested
  // that could be missing.
  fixture.platform->add_folder("/home/me/empty");
  const api::TreeNode empty = fixture.scan("/home/me/empty");
  EXPECT_EQ(collect_candidates(empty, std::nullopt, fixture.scope())->size(), 0u);
}

// Rules on hand-built snapshots: a requested path reports its node whatever
// it qualified as, so the rule tells which test passed.
TEST(CandidateWalkRules, MediaNeedsSevenTenthsOfVideoAndNoFolderDirectlyInHome) {
  InsightsFixture fixture;
  fixture.platform->add_folder("/home/me");
  // The scanned tree is not used; the nodes under test are built by hand below, with sizes no fake
  // files have to match.
  fixture.scan("/home/me");
  // Puts the folder under "a", because one directly in home is refused whatever it holds. `total`
  // must be at least `video`, or the size of "rest" would wrap around.
  const auto media = [&](std::string name, std::uint64_t video, std::uint64_t total) {
    api::TreeNode folder =
        node(name, total, false, {node("v.mp4", video, true), node("rest", total - video, true)});
    api::TreeNode root = node("/home/me", total, false, {node("a", total, false, {folder})});
    std::vector<FoundCandidate> found;
    walk_candidates(root, root.name, found, "/home/me/a/" + name, fixture.scope());
    EXPECT_EQ(found.size(), 1u);
    return !found.empty() && found[0].item.rule == "mediaCollection";
  };
  // Seven tenths without fractions: for 6 of 8 GiB, 10 * 6 = 60 reaches 7 * 8 = 56; for 6 of 9
  // GiB, 60 falls short of 63. The next two lines sit on either side of the 5 GiB minimum, which
  // is inclusive.
  EXPECT_TRUE(media("eight", 6 * kGiB1, 8 * kGiB1));
  EXPECT_FALSE(media("nine", 6 * kGiB1, 9 * kGiB1));
  EXPECT_FALSE(media("small", 5 * kGiB1 - 1, 5 * kGiB1));
  EXPECT_TRUE(media("exact", 5 * kGiB1, 5 * kGiB1));
  // A total so large that 7 times it overflows: the product saturates.
  EXPECT_FALSE(media("huge", 6 * kGiB1, ~std::uint64_t{0}));
}

// A hand-built chain from /home/me down to `relative`, of `size` bytes.
api::TreeNode chain(std::string_view relative, std::uint64_t size, bool is_file) {
  std::vector<std::string> names;
  // Cuts one name off the front per pass. The last name has no slash after it, which empties
  // `rest` and ends the loop.
  for (std::string_view rest = relative; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    names.emplace_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  api::TreeNode leaf = node(names.back(), size, is_file);
  // Wraps the leaf from the inside out, starting at the name before the last. Testing before the
  // decrement lets the unsigned index stop at 0, and a single name gets no wrapping at all.
  for (std::size_t k = names.size() - 1; k-- > 0;) leaf = node(names[k], size, false, {leaf});
  return node("/home/me", size, false, {leaf});
}

TEST(CandidateWalkRules, LocationThresholdsBySignature) {
  InsightsFixture fixture;
  fixture.platform->add_folder("/home/me");
  fixture.scan("/home/me");
  struct Case {
    std::string relative;
    std::uint64_t size;
    bool is_file;
    bool location;
  };
  // Most signatures need 100 MiB, inclusive: one byte less fails. Archives and simulator devices
  // fail at one byte below 1 GiB. The last two rows are refused despite their size, a 500 MiB disk
  // image of an emulator and a 5 GiB .git folder.
  const std::vector<Case> cases = {
      {".gradle/caches", 100 * kMiB, false, true},
      {".gradle/caches", 100 * kMiB - 1, false, false},
      {"AppData/Local/CrashDumps", 100 * kMiB, false, true},
      {"Library/Developer/Xcode/DerivedData", 100 * kMiB, false, true},
      {"Library/Developer/Xcode/Archives", 1024 * kMiB - 1, false, false},
      {"Library/Developer/Xcode/Archives", 1229 * kMiB, false, true},
      {"Library/Developer/Xcode/iOS DeviceSupport/17.2", 100 * kMiB, false, true},
      {"Library/Developer/CoreSimulator/Devices/X", 1024 * kMiB - 1, false, false},
      {"Library/Containers/com.x/Data/Library/Caches", 100 * kMiB, false, true},
      {".android/avd/P.avd/userdata-qemu.img.qcow2", 500 * kMiB, true, false},
      {"dev/.git", 5 * kGiB1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative + " " + std::to_string(c.size));
    const api::TreeNode root = chain(c.relative, c.size, c.is_file);
    std::vector<FoundCandidate> found;
    // Requesting the full path picks the leaf out of the chain, so folders above it that match a
    // rule of their own do not disturb the result.
    walk_candidates(root, root.name, found, "/home/me/" + c.relative, fixture.scope());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].cls == CandidateClass::Location, c.location);
  }
}

TEST(CandidateWalkRules, ChildrenSampleCountsKeysAndKeepsTheFirstSix) {
  api::TreeNode folder = node("f", 0);
  for (const char* name :
       {"a.mp4", "b.mp4", "c.zip", "d.iso", "e.pdf", "f.txt", "g.csv", "h.bin"}) {
    folder.children.push_back(node(name, 1, true));
  }
  // Ten keys' worth of children reduce to eight groups: six extensions, "file" for h.bin together
  // with the file_count of 4, and "folder" for this one. They are sorted by key, where a dot comes
  // before letters, so the six extensions fill the sample and the other two are cut off.
  folder.children.push_back(node("sub", 1));
  folder.file_count = 4;
  EXPECT_EQ(children_sample(folder),
            (std::vector<std::string>{"1 .csv", "1 .iso", "2 .mp4", "1 .pdf", "1 .txt", "1 .zip"}));
  api::TreeNode plain = node("p", 0, false, {node("x.bin", 1, true), node("sub", 1)});
  // file_count adds files that have no node of their own: x.bin has no extension group, so it
  // joins them as 1 + 2 = "3 file".
  plain.file_count = 2;
  EXPECT_EQ(children_sample(plain), (std::vector<std::string>{"3 file", "1 folder"}));
  EXPECT_TRUE(children_sample(node("empty", 0)).empty());
}

// The first argument wins if it is an absolute path; null, empty and relative values fall through
// to the second, which is judged the same way. If neither is usable there is no home folder at
// all, rather than a guess from the working directory.
TEST(AiHomeFolder, EmptyOrRelativeValuesCountAsUnset) {
  EXPECT_EQ(ai_home_folder("/home/me", "/profile"), "/home/me");
  EXPECT_EQ(ai_home_folder("", "/profile"), "/profile");
  EXPECT_EQ(ai_home_folder("relative/home", "/profile"), "/profile");
  EXPECT_EQ(ai_home_folder(nullptr, "/profile"), "/profile");
  EXPECT_EQ(ai_home_folder(nullptr, ""), std::nullopt);
  EXPECT_EQ(ai_home_folder(".", nullptr), std::nullopt);
}

}  // namespace
}  // namespace tessarine::ai
