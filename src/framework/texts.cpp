/*
 * Builds the framework's message texts as new strings and chooses the language of the one that is
 * translated. The English texts are fixed wording with the caller's names and numbers put in
 * unchanged. The open-files message comes from a table compiled into the program: a locale name is
 * first mapped to a language code, ICU gives the limit's plural category in that language, and the
 * template found has its placeholders filled. No state is kept between calls.
 */
#include "framework/texts.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>

namespace tessarine::framework::texts {

namespace {
// The views are read before the caller's full expression ends, so the temporary string of a
// std::to_string call can be passed directly.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

struct Translated {
  std::string_view language;
  std::string_view form;  // the CLDR plural category: "one", "few", "other", ...
  std::string_view text;
};

// The page's "app.tooFewOpenFiles" in each of its languages and plural
// forms, written from ui/locales/*/translation.json when the build is
// configured.
constexpr Translated kTooFewOpenFiles[] = {
#include "too_few_open_files.inc"
};

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Goes on behind the inserted text, so a `to` that contains `from` is not expanded again.
    // `from` must not be empty: an empty one matches at every position and the loop would not end.
    at += to.size();
  }
}

// The CLDR plural category of `count` in `language` ("one", "few", "many",
// "other", ...), by the rules the page's browser follows too; "other" where
// ICU has none.
std::string plural_form(std::string_view language, std::uint64_t count) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(
      icu::StringPiece(language.data(), static_cast<int32_t>(language.size())), status);
  if (U_FAILURE(status)) return "other";
  const std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
  if (U_FAILURE(status) || !rules) return "other";
  std::string form;
  rules->select(static_cast<double>(count)).toUTF8String(form);
  return form;
}

// The text of `language` in `table` in the plural form of `count`, or in
// its "other" form where it has none of that form; English for a language
// the table does not have.
template <std::size_t N>
std::string_view translated(const Translated (&table)[N], std::string_view language,
                            std::uint64_t count) {
  // Rows may come in any order: an exact form returns at once, while "other" is only remembered
  // until the rows run out. An empty view means the language has neither.
  const auto find = [&table](std::string_view wanted, std::string_view form) {
    std::string_view other;
    for (const Translated& t : table) {
      if (t.language != wanted) continue;
      if (t.form == form) return t.text;
      if (t.form == "other") other = t.text;
    }
    return other;
  };
  if (std::string_view text = find(language, plural_form(language, count)); !text.empty()) {
    return text;
  }
  // The category is worked out again for English, since one from another language may not exist
  // there: 1024 is "few" in Polish but "other" in English.
  return find("en", plural_form("en", count));
}

}  // namespace

std::string command_not_found(std::string_view command) {
  return cat({"Command ", command, " not found"});
}

std::string not_allowed_by_acl(std::string_view key) {
  return cat({"Command ", key, " not allowed by ACL"});
}

// The key comes first here but second in missing_required_key and bytes_payload; all are string
// views, so swapped arguments would still compile.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return cat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return cat({"command ", command, " missing required key ", key});
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return cat({"command ", command, " expected a value for key ", key,
              " but the IPC call used a bytes payload"});
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return cat({"state not managed for field `", key, "` on command `", command,
              "`. You must call `.manage()` before using this command"});
}

std::string asset_not_found(std::string_view path) { return cat({"asset not found: ", path}); }

std::string invalid_invoke(std::string_view reason) { return cat({"invalid invoke: ", reason}); }

std::string message_too_large(std::size_t limit) {
  return cat({"the message is larger than ", std::to_string(limit), " bytes"});
}

std::string unpaired_surrogate(std::size_t unit) {
  return cat({"the message holds an unpaired surrogate at UTF-16 unit ", std::to_string(unit)});
}

std::string message_cut_short() { return "the message could not be taken whole"; }

std::string command_dropped(std::string_view command) {
  return cat({"command ", command, " ended without an answer"});
}

std::string no_display(std::string_view product, const char* display, const char* wayland_display) {
  std::string set;
  const auto name = [&set](std::string_view variable, const char* value) {
    // Null has to be tested before the first character is read.
    if (value == nullptr || *value == '\0') return;
    if (!set.empty()) set += ", ";
    set += cat({variable, "=", value});
  };
  name("DISPLAY", display);
  name("WAYLAND_DISPLAY", wayland_display);
  if (set.empty()) set = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  return cat(
      {product, " cannot open a display (", set, "): start it in a graphical desktop session."});
}

// "pt_BR.UTF-8" becomes "pt-br", which equals the lowered "pt-BR" of the table, and the table's
// own spelling is returned. A tag without an exact match is cut at its first hyphen, so "de_AT"
// can still find "de".
std::string language_of_locale(std::string_view locale) {
  // "ll_CC.codeset@modifier": the codeset and the modifier say nothing of the language.
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::string tag = lowered(locale);
  if (const std::size_t underscore = tag.find('_'); underscore != std::string::npos) {
    tag[underscore] = '-';
  }
  const auto known = [](std::string_view wanted) -> std::optional<std::string> {
    for (const Translated& t : kTooFewOpenFiles) {
      if (lowered(t.language) == wanted) return std::string(t.language);
    }
    return std::nullopt;
  };
  if (std::optional<std::string> exact = known(tag)) return *exact;
  const std::string base = tag.substr(0, tag.find('-'));
  // These three are answered without a look in the table, whatever the region: "pt_PT" gives
  // "pt-BR" unless the table has an exact "pt-PT".
  if (base == "pt") return "pt-BR";
  if (base == "zh") return "zh-Hans";
  if (base == "be") return "ru";
  return known(base).value_or("en");
}

std::string too_few_open_files(std::string_view language, std::string_view product,
                               std::uint64_t limit, std::uint64_t needed) {
  // The limit, not the needed number, picks the plural form, because it is also the number that
  // replaces {{count}}.
  std::string out(translated(kTooFewOpenFiles, language, limit));
  replace_all(out, "{{product}}", product);
  replace_all(out, "{{count}}", std::to_string(limit));
  replace_all(out, "{{needed}}", std::to_string(needed));
  return out;
}

}  // namespace tessarine::framework::texts
