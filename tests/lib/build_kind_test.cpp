// A build made for testing honours the environment's test settings,
// "--automation" and "--exit-after-first-paint"; a shipped build ignores the
// settings and refuses the flags.
// This file runs in two programs: lib_tests, built as the preset says (the ci
// preset makes a build for testing), and shipped_build_tests, which carries
// its own copy of framework/build_kind.cpp compiled with the gate off, as the
// default preset (scripts/run) builds it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ai/provider/settings.h"
#include "analytics/analytics.h"
#include "base/log.h"
#include "framework/app.h"
#include "framework/build_kind.h"
#include "framework/config.h"
#include "lib_support.h"

#ifndef TESSARINE_EXPECT_TEST_OVERRIDES
#error "TESSARINE_EXPECT_TEST_OVERRIDES must say which kind of build this program is (0 or 1)"
#endif

namespace tessarine::lib {
namespace {

using testing::ScopedEnv;

TEST(BuildKind, IsTheKindThisProgramWasBuiltAs) {
  EXPECT_EQ(framework::test_overrides_allowed(), TESSARINE_EXPECT_TEST_OVERRIDES != 0);
}

TEST(BuildKind, TheEnvironmentsSettingsCountOnlyInABuildMadeForTesting) {
  const bool honoured = framework::test_overrides_allowed();
  ScopedEnv endpoint("TESSARINE_UPDATE_ENDPOINT", "https://127.0.0.1:9/updates/latest.json");
  ScopedEnv pubkey("TESSARINE_UPDATE_PUBKEY", "dGVzdA==");
  ScopedEnv ca_file("TESSARINE_AI_CA_FILE", "/tmp/test-authority.pem");
  ScopedEnv key("TESSARINE_POSTHOG_KEY", "phc_from_the_environment");
  ScopedEnv host("TESSARINE_POSTHOG_HOST", "http://127.0.0.1:9");

  static const framework::AssetTable no_assets;
  const framework::AppContext context = framework::build_app_context(no_assets);
  ASSERT_TRUE(context.config.updater);
  EXPECT_EQ(context.config.updater->endpoints.front() == "https://127.0.0.1:9/updates/latest.json",
            honoured);
  EXPECT_EQ(context.config.updater->pubkey == "dGVzdA==", honoured);

  EXPECT_EQ(ai::backend_endpoint_from_environment().ca_file == "/tmp/test-authority.pem", honoured);

  const analytics::AnalyticsService service = analytics::analytics_service();
  EXPECT_EQ(service.project_key == "phc_from_the_environment", honoured);
  EXPECT_EQ(service.host == "http://127.0.0.1:9", honoured);
  EXPECT_EQ(service.allow_loopback_http, honoured);
  if (!honoured) {
    EXPECT_TRUE(service.host.starts_with("https://")) << service.host;
  }
}

TEST(BuildKind, TestFlagsOnlyInABuildMadeForTesting) {
  struct Case {
    std::string_view flag;
    bool (*requested)(const std::vector<std::string>&);
  };
  const Case cases[] = {
      {"--automation", framework::automation_requested},
      {"--exit-after-first-paint", framework::exit_after_first_paint_requested},
  };
  const bool honoured = framework::test_overrides_allowed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    const std::string flag(c.flag);
    log::CaptureSink logs;
    EXPECT_EQ(c.requested({"tessarine", flag}), honoured);
    EXPECT_FALSE(c.requested({"tessarine"}));
    EXPECT_FALSE(c.requested({flag}));  // the program's own path
    const auto refusals = logs.matching(flag + " is refused");
    EXPECT_EQ(refusals.size(), honoured ? 0u : 1u);
  }
}

}  // namespace
}  // namespace tessarine::lib
