/*
 * Exercises the path from a backend endpoint to usable settings: the URL check, the provider
 * identifier, the choice of a token and the CA file read from the environment. The URL and token
 * tests are tables in which a refusal must carry the one code kAiUnavailable, so callers cannot
 * tell the causes apart. Token cases use real files in a temporary tree, because file mode and
 * file type decide the result.
 */
#include "ai/provider/settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "framework/build_kind.h"
#include "support/temp_tree.h"

namespace tessarine::ai {
namespace {

// An accepted URL is https in upper or lower case, a host, an optional port and at most one slash
// after it. User info, a longer path, a query or a fragment is refused, even when only its bare
// mark is there, as in a trailing ? or #.
TEST(BackendSettings, CheckBackendUrl) {
  struct Case {
    std::string_view url;
    bool ok;
  };
  const Case cases[] = {
      {"https://ai.example.net", true},
      {"https://ai.example.net/", true},
      {"HTTPS://ai.example.net", true},
      {"https://ai.example.net:8443", true},
      {"https://127.0.0.1:1", true},
      {"http://ai.example.net", false},
      {"ftp://ai.example.net", false},
      {"https://user@ai.example.net", false},
      {"https://user:pw@ai.example.net", false},
      {"https://:pw@ai.example.net", false},
      {"https://ai.example.net/v1", false},
      {"https://ai.example.net//", false},
      {"https://ai.example.net/?", false},
      {"https://ai.example.net?a=1", false},
      {"https://ai.example.net#", false},
      {"https://ai.example.net/#top", false},
      {"ai.example.net", false},
      {"/v1/explain", false},
      {"https://", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = check_backend_url(c.url);
    EXPECT_EQ(url.has_value(), c.ok);
    if (!url) {
      EXPECT_EQ(url.error(), kAiUnavailable);
    }
    // No token is set here, so backend_available has to agree with the URL check from the URL
    // alone.
    BackendEndpoint endpoint;
    endpoint.base_url = std::string(c.url);
    EXPECT_EQ(backend_available(endpoint), c.ok);
  }
}

TEST(BackendSettings, ProviderIdKeepsTheUrlAsWritten) {
  BackendEndpoint endpoint;
  endpoint.base_url = "HTTPS://ai.example.net";
  // The identifier joins its parts with colons and does not fold case, so two spellings of one
  // host give two identifiers.
  EXPECT_EQ(provider_id(endpoint), "cloudflare:HTTPS://ai.example.net:openai-rado:low");
  endpoint.base_url.clear();
  // An empty URL keeps its place between the colons instead of being left out or refused.
  EXPECT_EQ(provider_id(endpoint), "cloudflare::openai-rado:low");
}

TEST(BackendSettings, TheTokenComesFromTheEnvironmentOrAnOwnerOnlyFile) {
  testing::TempTree tree;
  auto write = [&](const std::string& name, const std::string& text, mode_t mode) {
    const auto path = tree.root() / name;
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode changes. The mode is set by chmod because the umask would cut bits from the one given
    // at creation.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    return path;
  };
  const auto good = write("good", "file-token\n", 0600);
  const auto shared = write("shared", "file-token\n", 0640);
  // Mode 0604 leaves the group bits clear, so this case fails on the bit for others alone, as 0640
  // fails on the group's.
  const auto everyone = write("everyone", "file-token", 0604);
  const auto blank = write("blank", " \n", 0600);
  // The target would pass by itself, so a refusal can only come from the path being a link.
  tree.make_symlink(good.string(), "link");

  struct Case {
    std::string_view name;
    // Without a value the token file is tried; a value is used first and byte for byte, which is
    // why " x \n" keeps its blanks and line feed while the file's final line feed is dropped.
    std::optional<std::string> token;
    std::filesystem::path file;
    std::optional<std::string> expected;  // none: ai_unavailable
  };
  const Case cases[] = {
      {"direct", "direct-token", {}, "direct-token"},
      {"direct wins over the file", "direct-token", good, "direct-token"},
      {"direct, sent unchanged", " x \n", {}, " x \n"},
      {"file, final line feed dropped", std::nullopt, good, "file-token"},
      {"file readable by the group", std::nullopt, shared, std::nullopt},
      {"file readable by others", std::nullopt, everyone, std::nullopt},
      {"blank file", std::nullopt, blank, std::nullopt},
      {"missing file", std::nullopt, tree.root() / "missing", std::nullopt},
      {"link to the file", std::nullopt, tree.root() / "link", std::nullopt},
      {"a folder", std::nullopt, tree.root(), std::nullopt},
      {"empty token", "", {}, std::nullopt},
      {"no source", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackendEndpoint endpoint;
    endpoint.base_url = "https://ai.example.net";
    endpoint.token = c.token;
    endpoint.token_file = c.file;
    auto settings = backend_settings(endpoint);
    if (!c.expected) {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error(), kAiUnavailable);
      continue;
    }
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->token, *c.expected);
    EXPECT_EQ(settings->profile, "openai-rado");
    EXPECT_EQ(settings->effort, "low");
  }

  // A usable token does not make up for a refused URL.
  BackendEndpoint refused;
  refused.base_url = "http://ai.example.net";
  refused.token = "direct-token";
  EXPECT_EQ(backend_settings(refused).error(), kAiUnavailable);
}

// Only a build made for testing trusts the environment's CA file; any other
// build keeps the system's authorities (CI's build is one for testing, so
// both sides run: the other one in a plain `cmake --preset default` build).
TEST(BackendSettings, TheCaFileComesFromTheEnvironmentOnlyInTestBuilds) {
  setenv("TESSARINE_AI_CA_FILE", "/tmp/test-authority.pem", 1);
  const BackendEndpoint endpoint = backend_endpoint_from_environment();
  // Each endpoint is read right after its change to the variable, since the environment belongs to
  // the whole process; the final unsetenv leaves nothing behind for later tests.
  setenv("TESSARINE_AI_CA_FILE", "", 1);
  const BackendEndpoint empty = backend_endpoint_from_environment();
  unsetenv("TESSARINE_AI_CA_FILE");
  const BackendEndpoint unset = backend_endpoint_from_environment();

  EXPECT_EQ(endpoint.ca_file, framework::test_overrides_allowed()
                                  ? std::filesystem::path("/tmp/test-authority.pem")
                                  : std::filesystem::path());
  // A variable set to nothing counts as unset in both kinds of build.
  EXPECT_TRUE(empty.ca_file.empty());
  EXPECT_TRUE(unset.ca_file.empty());
}

}  // namespace
}  // namespace tessarine::ai
