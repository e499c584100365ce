/*
 * Checks the installation's identity from its id up to the file that stores it. UUIDs are parsed,
 * printed and generated; an id and the enabled flag are written as one JSON document and read back
 * under strict rules; loading creates that document on the first start, and storing replaces it.
 * Each file test works in a temporary tree of its own and compares the stored text byte for byte.
 */
#include "analytics/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "analytics/uuid.h"
#include "support/capabilities.h"
#include "support/temp_tree.h"
#include "text_files.h"

namespace tessarine::analytics {
namespace {

// Lower case with hyphens is the form that to_string() writes, so this one text serves both as
// input and as expected output.
constexpr std::string_view kId = "0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a47";

using fake::read_text;
using fake::write_text;

TEST(Uuid, ReadsTheFourTextFormsInEitherCase) {
  const Uuid expected = *parse_uuid(kId);
  EXPECT_EQ(expected.to_string(), kId);
  // Plain digits, hyphens, braces and the URN prefix; case doesn't matter in the digits or in the
  // prefix, even when mixed.
  for (std::string_view text :
       {"0f8e2c6a4b1d4e7f9a3c5d2b8e1f0a47", "0F8E2C6A-4B1D-4E7F-9A3C-5D2B8E1F0A47",
        "{0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a47}", "urn:uuid:0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a47",
        "URN:UUID:0F8E2C6A-4b1d-4e7f-9a3c-5d2b8e1f0a47"}) {
    SCOPED_TRACE(text);
    auto id = parse_uuid(text);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, expected);
  }
  // Several of these have the length of a valid form and fail on their structure alone: the
  // misplaced hyphens still make 36 characters, the round brackets 38 and the misspelt prefix 45.
  // Surrounding space isn't trimmed.
  for (std::string_view text :
       {"", "0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a4", "0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a4g",
        "0f8e2c6a4b1d-4e7f-9a3c-5d2b8e1f0a47-", "(0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a47)",
        "urn:uid:-0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a47", " 0f8e2c6a4b1d4e7f9a3c5d2b8e1f0a47"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_uuid(text));
  }
}

TEST(Uuid, NewIdsHaveTheirVersionAndTimeOrderedOnesRise) {
  EXPECT_EQ(new_uuid_v4().version(), 4u);
  EXPECT_NE(new_uuid_v4(), new_uuid_v4());
  std::vector<Uuid> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back(new_uuid_v7());
  // So many ids in a tight loop share milliseconds, so the leading timestamp can't order them
  // alone; the bits after it have to rise too. ASSERT stops at the first bad pair instead of
  // reporting thousands.
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]) << i;
  EXPECT_EQ(ids.front().version(), 7u);
  // The two top bits of byte 8 hold the variant, and binary 10 marks the standard layout; the mask
  // hides the other six bits.
  EXPECT_EQ(ids.front().bytes[8] & 0xC0, 0x80);
  EXPECT_TRUE(Uuid{}.is_nil());
}

TEST(IdentityText, IsCompactWithTheIdFirst) {
  // Given in upper case without hyphens, the id still comes out in the one canonical form.
  const Identity identity{*parse_uuid("0F8E2C6A4B1D4E7F9A3C5D2B8E1F0A47"), false};
  EXPECT_EQ(write_identity(identity), R"({"installation_id":")" + std::string(kId) +
                                          R"(","enabled":false})");
}

TEST(IdentityText, AcceptsBothOrdersTheArrayFormAndSurroundingSpace) {
  const Identity on{*parse_uuid(kId), true};
  const Identity off{*parse_uuid(kId), false};
  const std::string id(kId);
  // An object may name its keys in either order. The array has no names, so position decides: the
  // id first, then the flag. The id itself may use the braced or the URN form.
  const std::vector<std::pair<std::string, Identity>> cases = {
      {R"({"installation_id":")" + id + R"(","enabled":true})", on},
      {" \n{\"enabled\": false, \"installation_id\": \"{" + id + "}\"}\r\n\t", off},
      {R"(["urn:uuid:)" + id + R"(", false])", off},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto read = read_identity(text);
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(*read, expected);
  }
}

TEST(IdentityText, RefusesEverythingElse) {
  const std::string id(kId);
  // Covers a byte order mark, unknown, repeated and missing keys, values of the wrong type, text
  // after the document and arrays of the wrong length. The flag must be a real boolean: neither 1
  // nor "true" will do. The NUL is appended as a string of length one, because inside a literal it
  // would end the text.
  for (const std::string& text : std::vector<std::string>{
           std::string(""),
           "\xEF\xBB\xBF{\"installation_id\":\"" + id + "\",\"enabled\":true}",
           R"({"installation_id":")" + id + R"(","enabled":true,"extra":1})",
           R"({"installation_id":")" + id + R"(","enabled":true,"enabled":false})",
           R"({"installation_id":")" + id + R"("})",
           R"({"installation_id":12,"enabled":true})",
           R"({"installation_id":")" + id + R"(","enabled":"true"})",
           R"({"installation_id":")" + id + R"(","enabled":1})",
           R"({"installation_id":"not-a-uuid","enabled":true})",
           R"({"installation_id":")" + id + R"(","enabled":true} x)",
           R"({"installation_id":")" + id + R"(","enabled":true}{})",
           R"({"installation_id":")" + id + R"(","enabled":true})" + std::string(1, '\0') + "x",
           R"([")" + id + R"("])",
           R"([")" + id + R"(",true,1])",
           "null",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_identity(text));
  }
}

TEST(IdentityFile, TheFirstStartCreatesTheFoldersAndAWholeFile) {
  testing::TempTree tree;
  // None of these folders exists yet, so loading has to create the parents as well.
  const auto folder = tree.root() / "a" / "b" / "com.tessarine";
  auto first = load_identity(folder);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(first->enabled);
  EXPECT_EQ(first->installation_id.version(), 4u);
  // The file must hold exactly what was returned, or the next start would report another id.
  EXPECT_EQ(read_text(folder / "analytics.json"), write_identity(*first));
  // Only the document is left: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);

  // The second start reads the stored id instead of making a new one, which keeps an installation
  // recognisable from start to start.
  auto again = load_identity(folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
}

TEST(IdentityFile, AnExistingFileIsReadAsStoredAndNeverRewritten) {
  testing::TempTree tree;
  const auto file = tree.root() / "analytics.json";
  // Valid, but not the form write_identity() produces. Had loading stored the identity again, the
  // text would have changed.
  const std::string stored = "[\"" + std::string("0F8E2C6A4B1D4E7F9A3C5D2B8E1F0A47") + "\", false]";
  write_text(file, stored);
  auto loaded = load_identity(tree.root());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (Identity{*parse_uuid(kId), false}));
  EXPECT_EQ(read_text(file), stored);
}

TEST(IdentityFile, AFileThatDoesNotReadFailsAndStaysAsItWas) {
  testing::TempTree tree;
  const auto file = tree.root() / "analytics.json";
  // The closing brace is missing, as in a document that was cut short.
  write_text(file, "{\"installation_id\":\"" + std::string(kId) + "\"");
  auto loaded = load_identity(tree.root());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "invalid analytics settings");
  // The outer message stays general; the detail of what went wrong hangs below it as the cause.
  ASSERT_NE(loaded.error().cause(), nullptr);
  // Replacing an unreadable file would make a new id and turn the flag on, as on a first start,
  // and could undo a choice to switch it off.
  EXPECT_EQ(read_text(file), "{\"installation_id\":\"" + std::string(kId) + "\"");

  write_text(file, std::string(kIdentityFileLimit + 1, ' '));
  EXPECT_FALSE(load_identity(tree.root()));
}

TEST(IdentityFile, StoringReplacesTheDocumentWhole) {
  testing::TempTree tree;
  auto loaded = load_identity(tree.root());
  ASSERT_TRUE(loaded);
  // Only the flag changes; the id is carried over so the installation stays the same one.
  const Identity off{loaded->installation_id, false};
  ASSERT_TRUE(store_identity(tree.root(), off));
  EXPECT_EQ(read_text(tree.root() / "analytics.json"), write_identity(off));
  // Counts the folder's entries: one means that replacing the document left nothing beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace tessarine::analytics
