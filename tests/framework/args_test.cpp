/*
 * Pins the wording and the accept-or-reject behaviour of command argument binding, the fixed error
 * sentences, and the JSON text written into scripts. Most tests run a table of cases through one
 * function and use SCOPED_TRACE so that a failure names its row. The argument checks share one
 * JSON object and get back a result that holds either a value or an error. The text checks compare
 * a whole sentence where its wording matters and search for a fragment where it does not. The
 * script checks also read the text back, so escaping is shown not to change the data.
 */
#include "framework/args.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/texts.h"

namespace tessarine::framework {
namespace {

TEST(Args, BindingTexts) {
  // 4294967296 is 2^32, one more than a 32-bit unsigned number can hold, so `rid` reaches the
  // range check and not the type check. `empty` and `none` differ on purpose: an empty string is a
  // value, a null is not.
  const Json args = {{"path", "/tmp"}, {"rid", 4294967296ULL}, {"neg", -1},  {"n", 3},
                     {"flag", "true"}, {"none", nullptr},      {"empty", ""}};
  auto missing = required_arg<std::string>(Json::object(), "tree_initialize", "path");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "invalid args `path` for command `tree_initialize`: command tree_initialize missing "
            "required key path");

  struct Case {
    std::string_view name;
    Result<std::uint32_t> got;
  };
  for (const Case& c :
       {Case{"u32 overflow", required_arg<std::uint32_t>(args, "style_delete_menu", "rid")},
        Case{"negative", required_arg<std::uint32_t>(args, "style_delete_menu", "neg")},
        Case{"a string", required_arg<std::uint32_t>(args, "style_delete_menu", "path")}}) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    // Only the frame around the reason is compared, because the key differs from row to row and
    // the reason itself is left open here.
    EXPECT_TRUE(c.got.error().message().starts_with("invalid args `"));
    EXPECT_NE(c.got.error().message().find("` for command `style_delete_menu`: "),
              std::string::npos);
  }
  EXPECT_EQ(*required_arg<std::uint32_t>(args, "c", "n"), 3u);
  // The string "true" is not converted to a boolean. The error quotes both the type and the
  // content of what was sent.
  auto flag = required_arg<bool>(args, "analytics_set_enabled", "flag");
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error().message(),
            "invalid args `flag` for command `analytics_set_enabled`: invalid type: string "
            "\"true\", expected a boolean");
  // An empty string satisfies a required argument, while a null in the next check is refused like
  // a value that was not given.
  EXPECT_EQ(*required_arg<std::string>(args, "c", "empty"), "");
  EXPECT_FALSE(required_arg<std::string>(args, "c", "none"));

  // Optional: missing and null are none; a wrong type is still an error.
  EXPECT_EQ(*optional_arg<std::string>(args, "c", "none"), std::nullopt);
  // The star opens the outer result, so the comparison is with the inner optional: the call
  // succeeded and found nothing. A wrong type fails in the outer result instead, as the number `n`
  // read as a string does below.
  EXPECT_EQ(*optional_arg<std::string>(args, "c", "absent"), std::nullopt);
  EXPECT_EQ(*optional_arg<std::string>(args, "c", "path"), "/tmp");
  EXPECT_FALSE(optional_arg<std::string>(args, "set_app_theme", "n"));

  // The whole payload is a JSON string here and not an object, so there is no key to look up, and
  // the message says so.
  auto bytes = required_arg<std::string>(Json("raw"), "tree_get", "path");
  EXPECT_EQ(bytes.error().message(),
            "invalid args `path` for command `tree_get`: command tree_get expected a value for key "
            "path but the IPC call used a bytes payload");
}

TEST(Args, FrameworkTexts) {
  EXPECT_EQ(texts::command_not_found("tree_gets"), "Command tree_gets not found");
  EXPECT_EQ(texts::not_allowed_by_acl("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(texts::invalid_args("a", "b", "c"), "invalid args `a` for command `b`: c");
  EXPECT_EQ(texts::missing_required_key("b", "a"), "command b missing required key a");
  EXPECT_EQ(texts::asset_not_found("x/y"), "asset not found: x/y");
  // Only the quoted name is searched for, so the rest of this sentence can change without failing
  // the test.
  EXPECT_NE(texts::state_not_managed("api", "tree_get").find("`api`"), std::string::npos);
}

TEST(Args, NoDisplayNamesTheVariablesSet) {
  struct Case {
    std::string_view name;
    // A null pointer stands for a variable that is not set and "" for one that is set but empty.
    // Both must read the same in the message.
    const char* display;
    const char* wayland;
    // The bracketed part that differs by row. In the Wayland row DISPLAY is empty and is therefore
    // left out; with both set, DISPLAY comes first.
    std::string_view said;
  };
  const Case cases[] = {
      {"none", nullptr, nullptr, "(neither DISPLAY nor WAYLAND_DISPLAY is set)"},
      {"empty", "", "", "(neither DISPLAY nor WAYLAND_DISPLAY is set)"},
      {"X", ":99", nullptr, "(DISPLAY=:99)"},
      {"Wayland", "", "wayland-1", "(WAYLAND_DISPLAY=wayland-1)"},
      {"both", ":0", "wayland-0", "(DISPLAY=:0, WAYLAND_DISPLAY=wayland-0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts::no_display("Tessarine", c.display, c.wayland),
              "Tessarine cannot open a display " + std::string(c.said) +
                  ": start it in a graphical desktop session.");
  }
}

TEST(Args, TooFewOpenFilesNamesTheLimitFoundAndTheOneNeeded) {
  // Swapping 40 and 64 would still give a fluent sentence, so the whole text is compared.
  EXPECT_EQ(texts::too_few_open_files("en", "Tessarine", 40, 64),
            "Tessarine cannot open its window: it may have only 40 files open at once (the hard "
            "limit of open files), and its window needs 64; raise that limit (ulimit -Hn, or "
            "LimitNOFILE= of a service) and start it again.");
}

// The sentence in the language of the system's locale, as the page's
// catalogue words it; English for a language the page does not have.
TEST(Args, TooFewOpenFilesIsSaidInTheLocalesLanguage) {
  struct Case {
    std::string_view locale;
    std::string_view language;
    std::string_view begins;
  };
  // The codeset after the dot and the modifier after the @ do not affect the language. Some
  // locales go to a near relative: pt_PT gets pt-BR, zh_TW gets zh-Hans and be_BY gets ru. C,
  // POSIX and the empty locale get English.
  const Case cases[] = {
      {"de_DE.UTF-8", "de", "Tessarine kann sein Fenster nicht öffnen: Es darf nur 40 Dateien"},
      {"de_AT@euro", "de", "Tessarine kann sein Fenster nicht öffnen"},
      {"ja_JP.UTF-8", "ja", "Tessarine はウィンドウを開けません。同時に開けるファイルは 40 個まで"},
      {"ar_EG.UTF-8", "ar", "لا يستطيع Tessarine فتح نافذته"},
      {"pt_PT.UTF-8", "pt-BR", "O Tessarine não consegue abrir a janela"},
      {"pt_BR", "pt-BR", "O Tessarine não consegue abrir a janela"},
      {"zh_TW.UTF-8", "zh-Hans", "Tessarine 无法打开窗口"},
      {"be_BY.UTF-8", "ru", "Tessarine не может открыть окно"},
      {"uk_UA.UTF-8", "uk", "Tessarine не може відкрити вікно"},
      {"C", "en", "Tessarine cannot open its window"},
      {"POSIX", "en", "Tessarine cannot open its window"},
      {"nl_NL.UTF-8", "en", "Tessarine cannot open its window"},
      {"", "en", "Tessarine cannot open its window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(texts::language_of_locale(c.locale), c.language);
    const std::string said =
        texts::too_few_open_files(texts::language_of_locale(c.locale), "Tessarine", 40, 96);
    EXPECT_TRUE(said.starts_with(c.begins)) << said;
    // 96 occurs in none of the `begins` texts, so finding it shows that the number needed reached
    // the sentence in this language too.
    EXPECT_NE(said.find("96"), std::string::npos) << said;
    EXPECT_NE(said.find("ulimit -Hn"), std::string::npos) << said;
    // Two opening braces left in the text would mean a placeholder was not filled in.
    EXPECT_EQ(said.find("{{"), std::string::npos) << said;
  }
}

// The limit is counted in the plural form its language gives that number.
TEST(Args, TooFewOpenFilesCountsTheLimitAsItsLanguageDoes) {
  struct Case {
    std::string_view language;
    std::uint64_t limit;
    std::string_view counted;
  };
  // Russian 21 ends in 1 and takes the singular, 64 ends in 4 and takes the "few" form, 40 takes
  // "many"; Ukrainian 111 also takes "many", because it ends in 11. French puts "de" after a round
  // million, and Arabic says 1 in words without a digit. The trailing space in several rows
  // matters: without it "файл" would also match the start of "файлов".
  const Case cases[] = {
      {"en", 1, "only 1 file open"},
      {"en", 64, "only 64 files open"},
      {"de", 1, "nur 1 Datei gleichzeitig"},
      {"ru", 64, "только 64 файла "},
      {"ru", 21, "только 21 файл "},
      {"ru", 40, "только 40 файлов "},
      {"uk", 64, "лише 64 файли "},
      {"uk", 111, "лише 111 файлів "},
      {"pl", 64, "tylko 64 pliki "},
      {"pl", 65, "tylko 65 plików "},
      {"fr", 1000000, "que 1000000 de fichiers ouverts"},
      {"ar", 1, "بفتح ملف واحد فقط"},
      {"ar", 3, "بفتح 3 ملفات فقط"},
      {"ar", 64, "بفتح 64 ملفًا فقط"},
      {"ar", 100, "بفتح 100 ملف فقط"},
  };
  for (const Case& c : cases) {
    const std::string said = texts::too_few_open_files(c.language, "Tessarine", c.limit, 128);
    // The trace is the finished sentence, so a failing row shows the text that was built.
    SCOPED_TRACE(said);
    EXPECT_NE(said.find(c.counted), std::string::npos) << c.language << " " << c.limit;
    EXPECT_EQ(said.find("{{"), std::string::npos);
  }
}

TEST(Args, ScriptJsonEscapesLineSeparators) {
  // JSON allows U+2028 and U+2029 raw inside strings, but older JavaScript treats them as line
  // ends, which would break a string literal in a script.
  const Json value = {{"text", "a\u2028b\u2029c</script>"}, {"n", 1}};
  const std::string text = script_json(value);
  EXPECT_EQ(text.find("\u2028"), std::string::npos);
  EXPECT_EQ(text.find("\u2029"), std::string::npos);
  // The doubled backslash searches for the six characters of the escape, unlike the two checks
  // above, which search for the raw character.
  EXPECT_NE(text.find("\\u2028"), std::string::npos);
  EXPECT_EQ(read_json(text), value);
  // Invalid UTF-8 is replaced, never thrown.
  const std::string broken = script_json(Json("\xff\xfe"));
  EXPECT_TRUE(read_json(broken));
  EXPECT_FALSE(read_json("{nope"));
}

TEST(Args, ScriptSafeEscapesOnlyLineSeparators) {
  struct Case {
    std::string text;
    std::string safe;
  };
  // Ordinary literals on the left hold the real character, while raw literals on the right hold
  // the written escape.
  const std::vector<Case> cases = {
      {R"({"a":"plain"})", R"({"a":"plain"})"},
      {"\"\u2028\"", R"("\u2028")"},
      {"[\"a\u2029b\u2028\",\"\u2028\"]", R"(["a\u2029b\u2028","\u2028"])"},
      // Other characters beginning with E2 80 stay as they are.
      {"\"\u2026\u2030\u20ac\"", "\"\u2026\u2030\u20ac\""},
      // A lone lead byte at the very end is not read past.
      {"\"\xe2", "\"\xe2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(script_safe(c.text), c.safe);
    // A row whose two texts differ is one that held a separator, so the detector must say true for
    // exactly the rows that script_safe changes.
    EXPECT_EQ(holds_raw_line_separator(c.text), c.text != c.safe);
  }
}

}  // namespace
}  // namespace tessarine::framework
