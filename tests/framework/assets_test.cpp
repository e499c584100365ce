/*
 * Checks how embedded, brotli-compressed files are found, unpacked, hashed and served. A request
 * goes through serve_asset, which cleans the path, tries the entry and its fallbacks, unpacks the
 * hit and picks a content type; the tests compare the key, type and bytes that come out. Most
 * tests read the shared table from embedded_assets(), and those that need a missing page or a
 * damaged stream build a small AssetTable from its entries. The others call the decompressor, the
 * percent decoder and the content type rule directly.
 */
#include "framework/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "framework/embedded_assets.h"

namespace tessarine::framework {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The fixture folder (tests/framework/asset_fixture) is embedded into this
// test program by the same build step the application uses.
TEST(AssetTable, EmbedsEveryFileOfTheFolderSortedByPath) {
  const AssetTable& table = embedded_assets();
  std::vector<std::string> paths;
  for (const AssetEntry& e : table.entries()) paths.emplace_back(e.path);
  // The list is compared in order, so an unsorted table fails as well as a missing or extra file.
  // The name with a space is the one ServingRules reaches through %20.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/about.html", "/assets/a b.txt", "/assets/index-Ab12Cd34.js",
                                      "/assets/index-Ef56Gh78.css", "/assets/logo.bin",
                                      "/docs/index.html", "/index.html"}));
  auto script = table.get("/assets/index-Ab12Cd34.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(text_of(*script), "console.log(\"fixture script\");\nexport const answer = 42;\n");
  EXPECT_EQ(table.get("/missing"), std::nullopt);
}

TEST(AssetTable, ServingRules) {
  const AssetTable& table = embedded_assets();
  struct Case {
    std::string_view name;
    std::string_view request;
    std::string_view key;  // the entry that answers
    std::string_view mime;
  };
  // The rows fix the order of attempts. "/docs/" loses one slash and becomes "/docs"; neither that
  // nor "/docs.html" is an entry, so "/docs/index.html" answers. "/about//" also loses only one
  // slash, and the remaining "/about/" leads to no entry, so the page answers.
  const Case cases[] = {
      {"root", "/", "/index.html", "text/html"},
      {"empty path", "", "/index.html", "text/html"},
      {"the page", "/index.html", "/index.html", "text/html"},
      {"the page with a trailing slash", "/index.html/", "/index.html", "text/html"},
      {"without a leading slash", "index.html", "/index.html", "text/html"},
      {"the script", "/assets/index-Ab12Cd34.js", "/assets/index-Ab12Cd34.js", "text/javascript"},
      {"the stylesheet", "/assets/index-Ef56Gh78.css", "/assets/index-Ef56Gh78.css", "text/css"},
      {"the script without its extension falls back to the page", "/assets/index-Ab12Cd34",
       "/index.html", "text/html"},
      {".html appended", "/about", "/about.html", "text/html"},
      {"/index.html appended", "/docs", "/docs/index.html", "text/html"},
      {"/index.html appended after a trailing slash", "/docs/", "/docs/index.html", "text/html"},
      {"percent escapes are decoded", "/assets/a%20b.txt", "/assets/a b.txt", "text/plain"},
      {"escaped letters", "/%61bout.html", "/about.html", "text/html"},
      {"a broken escape stays literal and falls back", "/assets/a%2", "/index.html", "text/html"},
      {"missing files under /assets fall back to the page", "/assets/gone.woff2", "/index.html",
       "text/html"},
      {"the type comes from the bytes first", "/assets/logo.bin", "/assets/logo.bin", "image/png"},
      {"only one trailing slash is dropped", "/about//", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto served = serve_asset(table, c.request);
    ASSERT_TRUE(served) << served.error().message();
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->mime_type, c.mime);
    // The body must be that of the entry named by `key`. Each `key` in the table has to name an
    // embedded file, because the optional from get is opened without a test.
    EXPECT_EQ(served->bytes, *table.get(c.key));
  }
}

TEST(AssetTable, NoEntryAndNoPageIsAnError) {
  const AssetTable& full = embedded_assets();
  // A table without "/index.html": only exact hits and the fallbacks remain.
  AssetTable table({*full.find("/about.html"), *full.find("/docs/index.html")}, {});
  log::CaptureSink sink;
  auto served = serve_asset(table, "/nothing%20here/");
  ASSERT_FALSE(served);
  // The message carries the cleaned path: "/nothing%20here/" has lost its outer slashes, and %20
  // has become a space.
  EXPECT_EQ(served.error().message(), "asset not found: nothing here");
  // Several names are tried for one request, yet the miss is logged once.
  ASSERT_EQ(sink.matching("asset not found: ").size(), 1u);
  EXPECT_EQ(sink.matching("asset not found: ")[0].level, log::Level::Error);
  // The root stands for "/index.html", which this table lacks, so even "/" fails. The next check
  // shows that other entries are still reached through the fallbacks.
  EXPECT_FALSE(serve_asset(table, "/"));
  EXPECT_EQ(serve_asset(table, "/about/")->key, "/about.html");
}

TEST(AssetTable, CorruptStreamCountsAsAMiss) {
  const AssetTable& full = embedded_assets();
  const AssetEntry* page = full.find("/index.html");
  const AssetEntry* script = full.find("/assets/index-Ab12Cd34.js");
  ASSERT_NE(page, nullptr);
  ASSERT_NE(script, nullptr);

  // Without its last three bytes the stream never reaches its end. `trailing` is the opposite
  // case: a complete stream followed by one extra byte, which must be refused although its content
  // could be unpacked.
  std::vector<std::uint8_t> cut(script->brotli.begin(), script->brotli.end() - 3);
  std::vector<std::uint8_t> trailing(script->brotli.begin(), script->brotli.end());
  trailing.push_back(0);
  std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x13, 0x37};
  struct Case {
    std::string_view name;
    const std::vector<std::uint8_t>* stream;
  };
  for (const Case& c :
       {Case{"cut short", &cut}, Case{"trailing bytes", &trailing}, Case{"not brotli", &garbage}}) {
    SCOPED_TRACE(c.name);
    // The page stays intact beside the damaged script, so the request below can fall back to it
    // and succeed instead of failing.
    AssetTable table({*page, AssetEntry{"/assets/index-Ab12Cd34.js", *c.stream}}, {});
    EXPECT_EQ(table.get("/assets/index-Ab12Cd34.js"), std::nullopt);
    auto served = serve_asset(table, "/assets/index-Ab12Cd34.js");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
  }
}

// Compresses `bytes` in one call for the round trips below. `size` goes in as the room available
// and comes out as the length written, so the buffer starts at brotli's upper bound and is then
// cut to fit.
std::vector<std::uint8_t> compressed(const std::vector<std::uint8_t>& bytes, int window_bits) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, window_bits, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

// The result buffer is first sized from the stream and grows as needed:
// streams that expand far more than text does, files larger than the
// window, and files that do not compress at all come back whole.
TEST(AssetTable, DecompressesFilesOfAnySizeAndRatio) {
  std::vector<std::uint8_t> repeated;
  const std::string line = "const answer = 42; // the same line again and again\n";
  while (repeated.size() < (3u << 20)) repeated.insert(repeated.end(), line.begin(), line.end());
  std::vector<std::uint8_t> noise(300'000);
  // A xorshift generator with a fixed seed gives the same noise on every run. The seed must not be
  // zero, because shifts and exclusive-ors of zero stay zero and the noise would be one repeated
  // byte.
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& b : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  struct Case {
    std::string_view name;
    const std::vector<std::uint8_t>* bytes;
  };
  for (const Case& c : {Case{"one line repeated", &repeated}, Case{"noise", &noise}}) {
    // The window is about 64 KiB for 16 and about 4 MiB for 22, so both inputs are larger than the
    // first and smaller than the second.
    for (int window : {16, 22}) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      EXPECT_EQ(brotli_decompress(compressed(*c.bytes, window)), *c.bytes);
    }
  }
  // An empty file still has a brotli stream of its own, which must unpack to an empty vector.
  EXPECT_EQ(brotli_decompress(compressed({}, 16)), std::vector<std::uint8_t>{});
}

TEST(AssetTable, ScriptHashMatchesAFreshDigestOfTheServedScript) {
  const AssetTable& table = embedded_assets();
  ASSERT_EQ(table.script_hashes().size(), 1u);
  auto served = serve_asset(table, "/assets/index-Ab12Cd34.js");
  ASSERT_TRUE(served);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(served->bytes.data(), served->bytes.size(), digest);
  // 32 digest bytes make 11 groups of four base64 characters, which is 44. EVP_EncodeBlock also
  // writes a closing NUL, hence room for 45; it returns 44, and the resize drops the NUL.
  std::string b64(45, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, sizeof digest);
  b64.resize(static_cast<std::size_t>(n));
  const std::string expected = "'sha256-" + b64 + "'";
  EXPECT_EQ(table.script_hashes()[0], expected);
  // 8 characters for the opening quote and "sha256-", 44 for the digest and 1 for the closing
  // quote make 53.
  EXPECT_EQ(expected.size(), 53u);
}

TEST(AssetTable, PercentDecoding) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Escapes are decoded byte by byte, so three of them can form one UTF-8 character. A percent
  // sign without two hex digits after it stays as it is, and %2F does become a slash.
  for (const Case& c : {Case{"", ""}, Case{"plain", "plain"}, Case{"%41%62", "Ab"},
                        Case{"%e2%9c%93", "\xe2\x9c\x93"}, Case{"100%", "100%"}, Case{"%zz", "%zz"},
                        Case{"%4", "%4"}, Case{"a%2Fb", "a/b"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_decode(c.in), c.out);
  }
}

TEST(AssetTable, ContentTypes) {
  struct Case {
    std::string_view path;
    std::string bytes;
    std::string_view type;
  };
  // Known leading bytes win over the extension, as the font named .bin and the WebP image named
  // .txt show. Otherwise the extension decides, in either case of letters. The RIFF text needs its
  // explicit length of 16 because it contains NUL bytes, where a plain literal would end.
  const Case cases[] = {
      {"/x.woff2", "wOF2....", "font/woff2"},
      {"/x.bin", "wOF2....", "font/woff2"},
      {"/x.svg", "<svg/>", "image/svg+xml"},
      {"/X.HTML", "<p>", "text/html"},
      {"/x.mjs", "export {}", "text/javascript"},
      {"/x.json", "{}", "application/json"},
      {"/noext", "abc", "application/octet-stream"},
      {"/x.txt", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(content_type_for(c.path, bytes), c.type);
  }
}

}  // namespace
}  // namespace tessarine::framework
