/*
 * Tests the updater from signature checking up to whole downloads. The Minisign tests and the
 * plain Updater tests call the decoding, version, manifest and build functions directly, without a
 * server. The UpdaterServer tests run a loopback HTTPS server: a test registers its handlers,
 * starts the server, then calls check() or download() on an updater that trusts the fixture's
 * certificate authority. Packages are signed with the fixture's key, so a case can break one thing
 * at a time, such as the signer, the bytes or the signed version, and compare the error message.
 */
#include "framework/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/minisign.h"
#include "support/http/loopback_server.h"
#include "support/temp_tree.h"
#include "update_support.h"

namespace tessarine::framework {
namespace {

using testing::LoopbackServer;
using testing::SigningKey;
using testing::TempTree;
using testing::TestAuthority;

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The span only points into the string, which has to outlive it. A temporary such as data + " "
// works as an argument because it lives until the end of the full expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, VerifiesBothFormsAndRejectsEveryAlteration) {
  SigningKey key;
  auto public_key = minisign::decode_public_key(key.public_key_setting());
  ASSERT_TRUE(public_key) << public_key.error().message();
  const std::string data = "#!/bin/sh\necho installer\n";
  // Both forms go through the same checks, since they differ in what is signed: the BLAKE2b-512
  // digest for "ED", the data itself for "Ed".
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    std::string sig = key.sign(data, "version:1.0.3", prehashed);
    auto comment = minisign::verify(*public_key, sig, bytes_of(data));
    ASSERT_TRUE(comment) << comment.error().message();
    EXPECT_EQ(*comment, "version:1.0.3");
    EXPECT_FALSE(minisign::verify(*public_key, sig, bytes_of(data + " ")));
    // A trusted comment changed after signing.
    std::string forged = sig;
    // The data and its own signature stay valid here; only the second signature, which covers the
    // comment, can expose the change. The 13 is the length of "version:1.0.3", and the replacement
    // is equally long.
    forged.replace(forged.find("version:1.0.3"), 13, "version:9.9.9");
    EXPECT_FALSE(minisign::verify(*public_key, forged, bytes_of(data)));
  }
  // A second key has its own random id and key bytes. The error must name the wrong key, rather
  // than read like damaged data.
  SigningKey other;
  auto other_key = minisign::decode_public_key(other.public_key_setting());
  auto wrong = minisign::verify(*other_key, key.sign(data, "version:1.0.3"), bytes_of(data));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "signature made with another key");
  EXPECT_FALSE(minisign::verify(*public_key, "not a signature", bytes_of(data)));
  EXPECT_FALSE(minisign::decode_public_key("bm90IGEga2V5"));
}

TEST(Minisign, DecodesOnlyCanonicalBase64) {
  for (const auto& [text, bytes] : std::initializer_list<std::pair<std::string, std::string>>{
           {"AA==", std::string(1, '\0')}, {"AAA=", std::string(2, '\0')}, {"YWJj", "abc"},
           {"+/+/", "\xFB\xFF\xBF"}}) {
    SCOPED_TRACE(text);
    auto decoded = minisign::base64_decode(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
  // Several of these have a length that is a multiple of four, so a length check alone would let
  // them in. "AB==" is refused because its second character sets bits that belong to no output
  // byte; ignoring them would make it a second spelling of "AA==". Also refused are padding in the
  // wrong place, white space, and "-" and "_" from the URL alphabet.
  for (std::string_view text : {"", "A", "A===", "AB==", "AAB=", "YW=j", "YWJj====", " YWJj",
                                "YWJj ", " YWJ", "YWJj    ", "YW Jj   ", "-YWJ", "YWJ-", "YW\nJjAA",
                                "YW_j", "=YWJ"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(minisign::base64_decode(text));
  }
}

TEST(Updater, ComparesVersionsByPrecedence) {
  struct Case {
    const char* candidate;
    const char* current;
    bool greater;
  };
  // Numeric parts compare as numbers, so 1.0.10 is above 1.0.9 and rc.2 below rc.10, where a text
  // comparison would say the opposite. A pre-release ranks below its release, a numeric identifier
  // below one with letters, and build metadata does not count.
  for (const Case& c : std::initializer_list<Case>{{"1.0.3", "1.0.2", true},
                                                   {"1.0.2", "1.0.2", false},
                                                   {"1.0.1", "1.0.2", false},
                                                   {"1.1.0", "1.0.9", true},
                                                   {"1.0.10", "1.0.9", true},
                                                   {"1.0.3-beta.1", "1.0.2", true},
                                                   {"1.0.2-rc.1", "1.0.2", false},
                                                   {"1.0.2-rc.2", "1.0.2-rc.10", false},
                                                   {"1.0.2-rc.a", "1.0.2-rc.9", true},
                                                   {"1.0.2+build.5", "1.0.2", false}}) {
    SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
    // Both results are dereferenced unchecked, so a row added to the table has to hold versions
    // that parse.
    EXPECT_EQ(semver_greater(*parse_semver(c.candidate), *parse_semver(c.current)), c.greater);
  }
}

// 18446744073709551615 is the largest 64-bit value; one more must give nullopt instead of wrapping
// to 0. A leading plus is accepted, but only with digits after it.
TEST(Updater, ReadsContentLengthOnlyAsAnUnsigned64BitNumber) {
  EXPECT_EQ(parse_content_length("1234"), 1234u);
  EXPECT_EQ(parse_content_length("+77"), 77u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"", "+", "-5", "12a", "18446744073709551616", " 5", "0x10"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_content_length(bad), std::nullopt);
  }
}

// An HTTPS update server with a manifest and a package, and an updater for it
// that trusts the test's certificate authority (besides the system's).
class UpdaterServer : public ::testing::Test {
 protected:
  // 200,017 bytes, large enough to be sent in several pieces. Declared first in the fixture, it is
  // destroyed after the server whose handlers read it.
  const std::string package = std::string(200'000, 'x') + "#!/bin/sh\nexit 0\n";

  // The signature goes in as given, so tests that never download can pass a dummy. Tests call this
  // before server.start(), which means server.url() has to know the address by then.
  nlohmann::json manifest(const std::string& version, const std::string& signature) {
    return {{"version", version},
            {"notes", "Faster scans"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{std::string(updater_platform()),
               {{"url", server.url("/download/package")}, {"signature", signature}}}}}};
  }

  // The handler runs after this function has returned, so it keeps its own copy of the body.
  void serve_manifest(std::string body) {
    server.server().Get("/updates/latest.json", [body](const httplib::Request&, httplib::Response& r) {
      r.set_content(body, "application/json");
    });
  }

  // Takes the options by value and overwrites ca_file, so a caller's own ca_file is lost; tests
  // that need another authority or another address call Updater::build() themselves. The running
  // version is 1.0.2 throughout.
  Result<Updater> updater(UpdaterOptions options = {}) {
    options.ca_file = authority.ca_file().string();
    return Updater::build({{server.url("/updates/latest.json")}, key.public_key_setting()}, "1.0.2",
                          options);
  }

  // This body runs before the members are destroyed, so handlers still waiting on `released` wake
  // up before the server is taken down. Without it they would sit out their 20 seconds.
  ~UpdaterServer() override { release.set_value(); }

  SigningKey key;
  std::promise<void> release;
  // A shared future lets several handlers wait for the same release, where a plain future has a
  // single consumer.
  std::shared_future<void> released = release.get_future().share();
  TestAuthority authority;
  // Last on purpose: it is built from `authority`, and members are destroyed in reverse order, so
  // it goes first, while what its handlers use still exists.
  LoopbackServer server{authority};
};

TEST_F(UpdaterServer, ReportsNoUpdateOrTheOfferedUpdate) {
  serve_manifest(manifest("1.0.3", key.sign(package, "version:1.0.3")).dump());
  server.start();
  auto found = updater()->check();
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.0.3");
  EXPECT_EQ((*found)->current, "1.0.2");
  EXPECT_EQ((*found)->notes, "Faster scans");
  EXPECT_EQ((*found)->url, server.url("/download/package"));
}

// The manifest offers the running version, 1.0.2. That counts as a successful check with an empty
// optional, not as an error, and the dummy signature does not disturb it.
TEST_F(UpdaterServer, TheSameOrAnOlderVersionIsNoUpdate) {
  serve_manifest(manifest("1.0.2", "x").dump());
  server.start();
  auto found = updater()->check();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_FALSE(found->has_value());
}

// The offer is newer and well formed but lists another platform only. This is an error with its
// own code, so a caller can tell it from "no update" and from a failed request.
TEST_F(UpdaterServer, AMissingPlatformIsToldApart) {
  nlohmann::json m = manifest("1.0.3", "x");
  m["platforms"].erase(std::string(updater_platform()));
  m["platforms"]["windows-arm64"] = {{"url", "https://example.invalid/p"}, {"signature", "x"}};
  serve_manifest(m.dump());
  server.start();
  auto found = updater()->check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code(), kNoPlatformPackage);
}

TEST_F(UpdaterServer, FollowsARedirectThatStaysOnHttps) {
  serve_manifest(manifest("1.0.3", key.sign(package, "version:1.0.3")).dump());
  server.server().Get("/updates/moved.json", [this](const httplib::Request&, httplib::Response& r) {
    r.set_redirect(server.url("/updates/latest.json"));
  });
  server.start();
  UpdaterOptions options;
  options.ca_file = authority.ca_file().string();
  // Built by hand because updater() would start at latest.json and never meet the redirect.
  auto u = Updater::build({{server.url("/updates/moved.json")}, key.public_key_setting()}, "1.0.2", options);
  ASSERT_TRUE(u);
  auto found = u->check();
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.0.3");
}

TEST_F(UpdaterServer, CheckFailures) {
  // A plain-HTTP server that would answer with a good manifest: the redirect
  // to it is refused all the same.
  LoopbackServer plain;
  const std::string good = manifest("1.0.3", key.sign(package, "version:1.0.3")).dump();
  plain.server().Get("/updates/latest.json", [good](const httplib::Request&, httplib::Response& r) {
    r.set_content(good, "application/json");
  });
  plain.start();
  // The HTTPS server offers the same good manifest, so the last case below can fail only because
  // of the certificate, not the content.
  serve_manifest(good);
  server.server().Get("/updates/bad.json", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("{\"version\": ", "application/json");
  });
  server.server().Get("/updates/slow.json", [this](const httplib::Request&, httplib::Response& r) {
    // Outlasts the client's 300 ms limit by far. The fixture's destructor cuts the wait short, so
    // the test does not take 20 seconds.
    released.wait_for(std::chrono::seconds(20));
    r.set_content("{}", "application/json");
  });
  server.server().Get("/updates/to-http.json", [&plain](const httplib::Request&, httplib::Response& r) {
    r.set_redirect(plain.url("/updates/latest.json"));
  });
  server.start();
  // An authority that did not issue the server's certificate. An updater given its file must
  // refuse the connection.
  TestAuthority other("Another test authority");
  struct Case {
    const char* path;
    std::chrono::milliseconds timeout;
    const std::filesystem::path& trusted;
    std::string_view error;  // how the message begins
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/updates/missing.json", std::chrono::seconds(30), authority.ca_file(),
            "the server answered with status 404"},
           {"/updates/bad.json", std::chrono::seconds(30), authority.ca_file(), ""},
           {"/updates/slow.json", std::chrono::milliseconds(300), authority.ca_file(),
            "request timed out"},
           {"/updates/to-http.json", std::chrono::seconds(30), authority.ca_file(),
            "request failed: Unsupported protocol"},
           // A certificate the updater has no reason to trust.
           {"/updates/latest.json", std::chrono::seconds(30), other.ca_file(),
            "request failed: SSL peer certificate"}}) {
    SCOPED_TRACE(c.path);
    UpdaterOptions options;
    options.timeout = c.timeout;
    options.ca_file = c.trusted.string();
    auto u = Updater::build({{server.url(c.path)}, key.public_key_setting()}, "1.0.2", options);
    ASSERT_TRUE(u);
    auto found = u->check();
    ASSERT_FALSE(found);
    // These failures must not look like a missing platform, which has a code of its own.
    EXPECT_NE(found.error().code(), kNoPlatformPackage) << found.error().message();
    EXPECT_TRUE(found.error().message().starts_with(c.error)) << found.error().message();
  }
}

TEST(Updater, ReadsTheManifestStrictly) {
  const std::string platform(updater_platform());
  // Builds the JSON by hand, so that the cases can put malformed values or stray bytes into it and
  // the error columns can be predicted.
  const auto manifest = [&](std::string version, std::string url) {
    return R"({"version":")" + version + R"(","platforms":{")" + platform + R"(":{"url":")" + url +
           R"(","signature":"s"}}})";
  };
  const std::string https = "https://example.com/p";
  auto offered = read_manifest(manifest("1.0.3", https), "1.0.2", false);
  ASSERT_TRUE(offered) << offered.error().message();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->url, https);
  EXPECT_EQ((*offered)->signature, "s");
  // Passing true as the last argument admits plain HTTP to a loopback address; the table below
  // holds the same address with false, where it is refused.
  auto loopback = read_manifest(manifest("1.0.3", "http://127.0.0.1:8/p"), "1.0.2", true);
  ASSERT_TRUE(loopback) << loopback.error().message();

  struct Case {
    std::string_view name;
    std::string text;
    std::string error;
  };
  // Columns count from 1. With the repeated version, the second key's closing quote is character
  // 28, and 1e400 also ends at 28. In the NUL case the column moves with the platform's name: the
  // text has 84 characters besides it, so column 97 goes with a name of 12. The repeated field
  // matters because 1.0.1 means no update and 1.0.3 means one, so the answer would depend on which
  // value a parser kept.
  const Case cases[] = {
      {"a plain HTTP package", manifest("1.0.3", "http://example.com/p"),
       "the manifest's package address is not HTTPS: http://example.com/p"},
      {"a file package", manifest("1.0.3", "file:///tmp/p"),
       "the manifest's package address is not HTTPS: file:///tmp/p"},
      {"loopback HTTP without the test seam", manifest("1.0.3", "http://127.0.0.1:8/p"),
       "the manifest's package address is not HTTPS: http://127.0.0.1:8/p"},
      {"a leading zero in the pre-release", manifest("1.0.3-01", https),
       "the manifest's version is not a semantic version: 1.0.3-01"},
      {"a repeated version", R"({"version":"1.0.1","version":"1.0.3"})",
       "the manifest is not JSON: duplicate field \"version\" at line 1 column 28"},
      {"text after a NUL", manifest("1.0.3", https) + std::string(1, '\0') + "x",
       "the manifest is not JSON: trailing characters at line 1 column 97"},
      {"a byte-order mark", "\xEF\xBB\xBF" + manifest("1.0.3", https),
       "the manifest is not JSON: expected value at line 1 column 1"},
      {"a number beyond a double", R"({"version":"1.0.3","n":1e400})",
       "the manifest is not JSON: number out of range at line 1 column 28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_manifest(c.text, "1.0.2", false);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

// Nothing is contacted here: build() itself refuses the settings. The last case uses good
// settings, which shows that the refusals come from what each other case changes.
TEST(Updater, RefusesToBuildWithoutHttpsOrAUsableKey) {
  SigningKey key;
  EXPECT_FALSE(Updater::build({{"http://127.0.0.1:1/updates/latest.json"}, key.public_key_setting()},
                              "1.0.2"));
  UpdaterOptions loopback;
  // Allows plain HTTP for loopback addresses only, so example.com over HTTP is still refused.
  loopback.allow_loopback_http = true;
  EXPECT_FALSE(Updater::build({{"http://example.com/updates/latest.json"}, key.public_key_setting()},
                              "1.0.2", loopback));
  EXPECT_FALSE(Updater::build({{"https://example.com/updates/latest.json"}, "AAAA"}, "1.0.2"));
  EXPECT_FALSE(Updater::build({{}, key.public_key_setting()}, "1.0.2"));
  EXPECT_TRUE(Updater::build({{"https://example.com/updates/latest.json"}, key.public_key_setting()},
                             "1.0.2"));
}

TEST_F(UpdaterServer, DownloadsReportEveryChunkAndGiveTheVerifiedBytes) {
  server.server().Get("/download/package", [this](const httplib::Request& q, httplib::Response& r) {
    if (q.has_param("chunked")) {
      // A chunked response carries no Content-Length, so the updater cannot know the total in
      // advance.
      r.set_chunked_content_provider("application/octet-stream",
                                     [this](std::size_t offset, httplib::DataSink& sink) {
                                       // The provider is called again with a growing offset: three
                                       // pieces of 65,536 bytes, then the last 3,409.
                                       std::size_t n = std::min<std::size_t>(65'536, package.size() - offset);
                                       sink.write(package.data() + offset, n);
                                       // done() ends the chunked body. Without it the server would
                                       // go on asking for data past the end of the package.
                                       if (offset + n == package.size()) sink.done();
                                       return true;
                                     });
    } else {
      r.set_content(package, "application/octet-stream");
    }
  });
  server.start();
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with length" : "without length");
    // The signed comment has a second field before the version, separated by a tab, so the version
    // must be found among the fields rather than by comparing the whole comment.
    UpdateRecord record{"1.0.3", "1.0.2", "", "", server.url(with_length ? "/download/package"
                                                                           : "/download/package?chunked=1"),
                        key.sign(package, "timestamp:1\tversion:1.0.3")};
    std::uint64_t received = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    TempTree folder;
    // The callback gets the size of each new piece, not a running total, so the sum has to come to
    // the package size.
    auto file = updater()->download(record, folder.root(), [&](std::uint64_t n, std::optional<std::uint64_t> total) {
      received += n;
      totals.push_back(total);
    });
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->parent_path(), folder.root());
    EXPECT_EQ(read_whole(*file), package);
    // Only the owner may read or write the file, and it is not executable although the package may
    // be a script.
    EXPECT_EQ(std::filesystem::status(*file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(received, package.size());
    ASSERT_FALSE(totals.empty());
    for (const auto& total : totals) {
      // The total accompanies each report when the server gave a length, and is nullopt in each
      // one when it did not.
      EXPECT_EQ(total, with_length ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
    }
  }
}

TEST_F(UpdaterServer, DownloadFailures) {
  server.server().Get("/download/package", [this](const httplib::Request&, httplib::Response& r) {
    r.set_content(package, "application/octet-stream");
  });
  server.server().Get("/download/stalls", [this](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("application/octet-stream",
                                   [this](std::size_t offset, httplib::DataSink& sink) {
                                     // Sends three bytes, then goes quiet on the next call, where
                                     // the offset is 3. The transfer has begun by then, so what is
                                     // tested is a stall in mid-body, not a server that never
                                     // answers.
                                     if (offset == 0) return sink.write("abc", 3);
                                     released.wait_for(std::chrono::seconds(20));
                                     return false;
                                   });
  });
  // A server that never stops sending, a little at a time: only the overall
  // deadline ends it.
  server.server().Get("/download/trickles", [this](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("application/octet-stream",
                                   [this](std::size_t, httplib::DataSink& sink) {
                                     // The wait sets the pace: about one byte every 50 ms, never
                                     // quiet for the one-second stall limit. It also ends the
                                     // handler once the fixture releases it.
                                     if (released.wait_for(std::chrono::milliseconds(50)) ==
                                         std::future_status::ready) {
                                       return false;
                                     }
                                     return sink.write("x", 1);
                                   });
  });
  server.start();
  SigningKey other;
  struct Case {
    const char* what;
    std::string path;
    std::string signature;
    std::string error;
  };
  // The first three cases serve the same package and vary only the signature. In the replay case
  // key and bytes are right, but the signed comment says 1.0.1 while the record says 1.0.3;
  // without that check, an old package could be offered as a new one.
  std::vector<Case> cases{
      {"signed by another key", "/download/package", other.sign(package, "version:1.0.3"),
       "signature made with another key"},
      {"other bytes", "/download/package", key.sign(package + "!", "version:1.0.3"),
       "signature verification failed"},
      {"an older package replayed", "/download/package", key.sign(package, "version:1.0.1"),
       "the signature was made for another version"},
      {"missing", "/download/none", key.sign(package, "version:1.0.3"),
       "the server answered with status 404"},
      {"stalled", "/download/stalls", key.sign(package, "version:1.0.3"), "request timed out"},
      {"past its deadline", "/download/trickles", key.sign(package, "version:1.0.3"),
       "request timed out"},
  };
  UpdaterOptions options;
  // Shorter than the overall deadline, so the stalled case reaches this limit first. Both limits
  // are kept low because those cases have to wait them out.
  options.stall_limit = std::chrono::seconds(1);
  options.download_deadline = std::chrono::seconds(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateRecord record{"1.0.3", "1.0.2", "", "", server.url(c.path), c.signature};
    // A fresh folder for each case, so the emptiness check below sees only what this download
    // left.
    TempTree folder;
    // An empty progress callback is allowed.
    auto file = updater(options)->download(record, folder.root(), {});
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message().starts_with(c.error)) << file.error().message();
    EXPECT_TRUE(std::filesystem::is_empty(folder.root()));  // nothing left behind
  }
}

TEST_F(UpdaterServer, ASizeCapEndsTheDownload) {
  server.server().Get("/download/package", [this](const httplib::Request&, httplib::Response& r) {
    r.set_content(package, "application/octet-stream");
  });
  server.start();
  UpdaterOptions options;
  // Far below the 200,017 bytes served. The signature is valid, so the size alone makes the
  // download fail.
  options.max_package_bytes = 1000;
  UpdateRecord record{"1.0.3", "1.0.2", "", "", server.url("/download/package"),
                      key.sign(package, "version:1.0.3")};
  TempTree folder;
  auto file = updater(options)->download(record, folder.root(), {});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "the response exceeds 1000 bytes");
  EXPECT_TRUE(std::filesystem::is_empty(folder.root()));
}

}  // namespace
}  // namespace tessarine::framework
