/*
 * Runs the insights entry point over a small scanned home folder and checks which answer or error
 * code a mix of path, consent and review flag gives. The fixture puts two cache folders on the
 * fake platform and pins the environment variables. A test then scans, sets a tree state or saves
 * an exclusion, and sends requests through run(). A further test builds an Api by hand to check
 * the drive facts reported in the environment.
 */
#include "ai/insights.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/exclusions.h"
#include "ai/insights_support.h"
#include "api/drive_info.h"
#include "support/fake_platform.h"

namespace tessarine::ai {
namespace {

using testing::InsightsFixture;
using testing::kMiB;

// Sets (or, with none, unsets) an environment variable for the object's life.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied, because the text getenv points to may change once setenv or
    // unsetenv runs.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // Puts back the earlier value, or unsets the variable if there was none. Nested objects for one
  // name unwind correctly, as the inner one dies first and restores the outer one's value.
  ~EnvVar() { set(old_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

Request request(std::optional<std::string> path, bool consent, bool review_ai) {
  return Request{.path = std::move(path), .lang = "en", .consent = consent, .review_ai = review_ai};
}

std::vector<std::string> paths_of(const InsightsReply& reply) {
  std::vector<std::string> paths;
  for (const InsightItem& item : reply.items) paths.push_back(item.path);
  return paths;
}

class RunInsightsTest : public ::testing::Test {
 protected:
  RunInsightsTest() {
    auto& p = *fixture_.platform;
    p.add_file("/home/me/.cache/pip/wheel.bin", 150 * kMiB);
    p.add_file("/home/me/.npm/_cacache/index.bin", 200 * kMiB);
  }

  void scan() { fixture_.scan("/home/me"); }
  // Needs scan() first, since current is null before it.
  void set_state(disk::TreeState::Kind kind) {
    fixture_.current->state.store(disk::make_state(kind));
  }
  AiResult<InsightsReply> run(Request r) {
    return run_insights(*fixture_.api, *fixture_.ai, std::move(r));
  }

  InsightsFixture fixture_;
  // HOME is set and USERPROFILE unset for the whole test, so a test that hides HOME leaves no home
  // folder at all.
  EnvVar home_{"HOME", "/home/me"};
  EnvVar profile_{"USERPROFILE", std::nullopt};
  EnvVar backend_{"TESSARINE_AI_BACKEND_URL", std::nullopt};
};

TEST_F(RunInsightsTest, ChecksScanStateExclusionAndHomeInThatOrder) {
  // Lies inside the scanned tree, so once the scan is complete it is the exclusion that turns the
  // answer into kAiHidden.
  const std::string hidden = "/home/me/.cache/pip";
  // Every request below would fail the later checks too.
  const Request requests[] = {request(hidden, false, false), request(hidden, true, true),
                              request(hidden, false, true)};
  EnvVar no_home("HOME", std::nullopt);
  ASSERT_TRUE(save_ai_exclusions(fixture_.ai->excluded_paths, hidden, true));
  for (const Request& r : requests) EXPECT_EQ(run(r), std::unexpected(kAiNotInScan));

  scan();
  for (const auto kind : {disk::TreeState::Kind::Uninit, disk::TreeState::Kind::Building,
                          disk::TreeState::Kind::Error}) {
    set_state(kind);
    for (const Request& r : requests) EXPECT_EQ(run(r), std::unexpected(kAiScanInProgress));
  }

  set_state(disk::TreeState::Kind::Complete);
  for (const Request& r : requests) EXPECT_EQ(run(r), std::unexpected(kAiHidden));
  // Without a path the exclusion does not apply, so this request gets as far as the missing home
  // folder.
  EXPECT_EQ(run(request(std::nullopt, false, false)), std::unexpected(kAiUnavailable));
}

TEST_F(RunInsightsTest, UserProfileServesWhenHomeIsUnset) {
  scan();
  EnvVar no_home("HOME", std::nullopt);
  EnvVar profile("USERPROFILE", "/home/me");
  auto reply = run(request(std::nullopt, false, false));
  ASSERT_TRUE(reply) << reply.error();
  // The 200 MiB cache is expected before the 150 MiB one, and pip is covered by its parent .cache
  // rather than listed itself.
  EXPECT_EQ(paths_of(*reply),
            (std::vector<std::string>{"/home/me/.npm/_cacache", "/home/me/.cache"}));
}

TEST_F(RunInsightsTest, CachedRoadListsTheCandidatesFinishedWithoutABackend) {
  scan();
  ASSERT_TRUE(save_ai_exclusions(fixture_.ai->excluded_paths, "/home/me/.npm/_cacache", true));
  auto all = run(request(std::nullopt, false, false));
  ASSERT_TRUE(all) << all.error();
  // Success and availability are separate: the reply carries local answers though no backend can
  // be used.
  EXPECT_FALSE(all->available);
  EXPECT_EQ(paths_of(*all), (std::vector<std::string>{"/home/me/.cache"}));
  EXPECT_EQ(all->items[0].source, AnswerSource::Local);
  EXPECT_TRUE(all->items[0].can_mark);

  auto one = run(request("/home/me/.cache", false, false));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(paths_of(*one), (std::vector<std::string>{"/home/me/.cache"}));
  EXPECT_EQ(run(request("/home/me/gone", false, false)), std::unexpected(kAiNotInScan));
}

TEST_F(RunInsightsTest, RoadsFollowPathConsentAndReview) {
  scan();
  struct Case {
    const char* name;
    Request request;
    std::string_view code;
  };
  // The arguments of request are path, consent and review_ai. The path matters as much as the
  // flags: with both flags set, a scanned path is refused as invalid, while no path gets as far as
  // the backend check.
  const Case cases[] = {
      // Explain: a path that is no item of the scan, before the backend is asked.
      {"explain, path not scanned", request("/home/me/gone", true, false), kAiNotInScan},
      {"explain, path outside the tree", request("/elsewhere", true, true), kAiNotInScan},
      // Explain with review_ai is refused by the explain flow.
      {"explain with review", request("/home/me/.cache/pip", true, true), kAiInvalidRequest},
      {"review without consent", request(std::nullopt, false, true), kAiInvalidRequest},
      {"review with a path", request("/home/me/.cache/pip", false, true), kAiInvalidRequest},
      {"review without a backend", request(std::nullopt, true, true), kAiUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.request), std::unexpected(c.code));
  }
}

// A platform whose every path lies on a network drive, or on none it can tell.
class DrivePlatform final : public tessarine::testing::FakePlatform {
 public:
  explicit DrivePlatform(std::optional<bool> network) : network_(network) {}
  std::optional<bool> drive_type(const std::string&) override { return network_; }

 private:
  std::optional<bool> network_;
};

TEST(InsightsEnvironment, ScannedDriveFactsUnlessThePathIsOnANetworkDrive) {
  struct Case {
    const char* name;
    std::optional<bool> network;
    bool facts;
    Drive expected;
  };
  // Drive lists kind, network and removable. The filled facts say Ssd and removable; a network
  // drive must drop both, while an unknown type keeps them and leaves network empty.
  const Case cases[] = {
      {"local drive", false, true, {api::DriveKind::Ssd, false, true}},
      {"type unknown", std::nullopt, true, {api::DriveKind::Ssd, std::nullopt, true}},
      {"network drive", true, true, {api::DriveKind::Unknown, true, std::nullopt}},
      {"no facts yet", false, false, {api::DriveKind::Unknown, false, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = api::new_api(std::make_shared<DrivePlatform>(c.network));
    api->measurement.emplace();
    // The job is present in each case but filled only where facts is true. An unfilled job must
    // still give an answer, with kind Unknown and removable empty.
    api->measurement->drive_metadata = std::make_shared<api::DriveMetadataJob>();
    if (c.facts) {
      api::DriveInfo facts;
      facts.drive_kind = api::DriveKind::Ssd;
      facts.removable = true;
      api->measurement->drive_metadata->fill(facts);
    }
    const Environment environment = insights_environment(*api, "/home/me");
    EXPECT_EQ(environment.platform, kEnvironmentPlatform);
    EXPECT_EQ(environment.drive, c.expected);
  }
  // No measurement is set up here, so the result must equal a default Drive.
  auto fresh = api::new_api(std::make_shared<DrivePlatform>(std::nullopt));
  EXPECT_EQ(insights_environment(*fresh, "/").drive, Drive{});
}

}  // namespace
}  // namespace tessarine::ai
