/*
 * Checks the last step applied to insight items before they are shown. finish_insight_items drops
 * excluded items, refreshes local facts for paths the scan lookup accepts, and then decides which
 * app, if any, must do the removing and whether the item may be marked. Each test starts from the
 * same small scanned tree and passes items through finish(), which uses the fixture's own
 * exclusion set.
 */
#include "ai/finishing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/exclusions.h"
#include "ai/insights_support.h"
#include "trash/item_info.h"

namespace tessarine::ai {
namespace {

using testing::InsightsFixture;
using testing::kGiB1;
using testing::kMiB;

// Marking starts as allowed, so a false afterwards was set by the finishing step.
InsightItem item_at(std::string path, std::optional<std::string> rule = std::nullopt) {
  InsightItem item;
  item.path = std::move(path);
  item.rule = std::move(rule);
  item.can_mark = true;
  return item;
}

// Takes the guide from the app table, so the tests need no copy of it. An unknown name gives an
// empty string, not a missing guide.
std::string guide_of(std::string_view app) {
  for (const trash::KnownApp& known : trash::known_apps()) {
    if (known.name == app) return std::string(known.guide);
  }
  return {};
}

class FinishingTest : public ::testing::Test {
 protected:
  // The files must be in place before the scan at the end, because the lookup knows only scanned
  // paths. The manifest beside common/ is what makes the games folder look like a Steam library.
  void SetUp() override {
    auto& p = *fixture_.platform;
    p.add_file("/home/me/Downloads/disk.iso", 2 * kGiB1);
    p.add_file("/home/me/big/inner/blob.bin", 200 * kMiB);
    p.add_file("/home/me/ex/blob.bin", 200 * kMiB);
    p.add_file("/home/me/games/steamapps/appmanifest_10.acf", 1);
    p.add_file("/home/me/games/steamapps/common/Game/data.pak", 2 * kGiB1);
    p.opened["/home/me/Downloads/disk.iso"] = 1'700'000'000;
    fixture_.scan("/home/me");
  }

  std::vector<InsightItem> finish(std::vector<InsightItem> items) {
    return finish_insight_items(*fixture_.api, fixture_.ai->excluded_paths, std::move(items));
  }

  InsightsFixture fixture_;
};

TEST_F(FinishingTest, DropsExcludedItemsAndKeepsTheOrder) {
  EXPECT_TRUE(finish({}).empty());
  ASSERT_TRUE(save_ai_exclusions(fixture_.ai->excluded_paths, "/home/me/ex", true));
  ASSERT_TRUE(save_ai_exclusions(fixture_.ai->excluded_paths, "/home/me/big/inner", true));
  // ex/blob.bin lies inside an entry and big is the parent of one, so both go. The missing path
  // stays: failing the lookup is no reason to drop an item.
  const std::vector<InsightItem> finished =
      finish({item_at("/home/me/Downloads/disk.iso"), item_at("/home/me/ex/blob.bin"),
              item_at("/home/me/big"), item_at("/home/me/missing")});
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].path, "/home/me/Downloads/disk.iso");
  EXPECT_EQ(finished[1].path, "/home/me/missing");
}

TEST_F(FinishingTest, AnItemTheLookupAcceptsGetsItsLocalFacts) {
  InsightItem item = item_at("/home/me/Downloads/disk.iso", "diskImage");
  // An accepted item has its facts replaced, not merged, so this earlier manager must be gone
  // afterwards.
  item.managed_by = "Earlier";
  const std::vector<InsightItem> finished = finish({item});
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].last_opened, 1'700'000'000u);
  EXPECT_FALSE(finished[0].can_preview);
  EXPECT_EQ(finished[0].managed_by, std::nullopt);
  EXPECT_TRUE(finished[0].can_mark);
  EXPECT_EQ(finished[0].remover, std::nullopt);
}

TEST_F(FinishingTest, AGameOfASteamLibraryIsRemovedThroughSteam) {
  const std::vector<InsightItem> finished =
      finish({item_at("/home/me/games/steamapps/common/Game")});
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].managed_by, "Steam");
  // An item that another app removes cannot be marked, although item_at() allowed it.
  EXPECT_FALSE(finished[0].can_mark);
  EXPECT_EQ(finished[0].remover, (ManagedApp{"Steam", true, std::nullopt}));
}

TEST_F(FinishingTest, RulesOfManagedDataChooseTheRemover) {
  // Xcode alone is added as installed, which is why its removers carry true below and those of
  // Docker Desktop and Android Studio false.
  fixture_.platform->installed_bundles.insert("com.apple.dt.Xcode");
  struct Case {
    std::string rule;
    std::optional<ManagedApp> remover;
    bool can_mark;
  };
  // Both archives and simulator name Xcode, but only the simulator rules bring its guide. Rules
  // match by exact case, so DockerDisk has no remover and can still be marked.
  const std::vector<Case> cases = {
      {"archives", ManagedApp{"Xcode", true, std::nullopt}, false},
      {"simulator", ManagedApp{"Xcode", true, guide_of("Xcode")}, false},
      {"simulatorDevice", ManagedApp{"Xcode", true, guide_of("Xcode")}, false},
      {"dockerDisk", ManagedApp{"Docker Desktop", false, guide_of("Docker Desktop")}, false},
      {"androidEmulatorData", ManagedApp{"Android Studio", false, guide_of("Android Studio")},
       false},
      {"DockerDisk", std::nullopt, true},
      {"buildOutput", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // A path the lookup rejects: the earlier facts stay.
    InsightItem item = item_at("/home/me/not-scanned", c.rule);
    item.last_opened = 5;
    item.managed_by = "Other";
    // The remover is worked out anew from the rule even when the lookup fails, so this stale one
    // is replaced, or cleared for rules without an app.
    item.remover = ManagedApp{"Stale", false, std::nullopt};
    const std::vector<InsightItem> finished = finish({item});
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].last_opened, 5u);
    EXPECT_EQ(finished[0].managed_by, "Other");
    EXPECT_EQ(finished[0].remover, c.remover);
    EXPECT_EQ(finished[0].can_mark, c.can_mark);
  }
}

TEST_F(FinishingTest, AnAnswerThatTellsHowToRemoveForbidsMarking) {
  // Text made of blanks alone counts as no instruction, and that includes the wide space U+3000.
  for (const auto& [remove_in, can_mark] : std::vector<std::pair<std::string, bool>>{
           {"", true}, {"  \u3000 ", true}, {"In the app", false}}) {
    SCOPED_TRACE(remove_in);
    // No app manages this file, so the answer's text alone decides about marking.
    InsightItem item = item_at("/home/me/Downloads/disk.iso");
    item.answer = Answer{0, "A disk image", "download", remove_in};
    EXPECT_EQ(finish({item})[0].can_mark, can_mark);
  }
}

}  // namespace
}  // namespace tessarine::ai
