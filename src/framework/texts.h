#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The framework's own answer texts. The front end and the command layer
// compare some of them byte for byte, so each is written once, here.
namespace tessarine::framework::texts {

// "Command <name> not found": the answer to a command nobody handles.
std::string command_not_found(std::string_view command);

// "Command <key> not allowed by ACL": a framework command refused by the grants.
std::string not_allowed_by_acl(std::string_view key);

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// "command <command> missing required key <key>": the reason for a missing key.
std::string missing_required_key(std::string_view command, std::string_view key);

// The reason used when the arguments are not a JSON object.
std::string bytes_payload(std::string_view command, std::string_view key);

// A state argument whose type nothing manages (names the key and the command).
std::string state_not_managed(std::string_view key, std::string_view command);

// "asset not found: <path>"
std::string asset_not_found(std::string_view path);

// "invalid invoke: <reason>": an invoke that could not be read.
std::string invalid_invoke(std::string_view reason);

// "the message is larger than <limit> bytes": the reason for a page message
// refused unread.
std::string message_too_large(std::size_t limit);

// "the message holds an unpaired surrogate at UTF-16 unit <unit>": the
// reason for a page message that no UTF-8 text can carry whole.
std::string unpaired_surrogate(std::size_t unit);

// "the message could not be taken whole": the reason for a page message
// whose text came out shorter than the page's string.
std::string message_cut_short();

// The answer of an invoke whose handler let go of it without answering.
std::string command_dropped(std::string_view command);

// What a program that finds no display to open says before it ends:
// "<product> cannot open a display (DISPLAY=<value>, WAYLAND_DISPLAY=<value>):
// start it in a graphical desktop session.", naming the variables that are
// set (null or empty: unset), or "(neither DISPLAY nor WAYLAND_DISPLAY is
// set)".
std::string no_display(std::string_view product, const char* display, const char* wayland_display);

// The language of the page's catalogue (one of its 14 codes: "en", "de",
// "pt-BR", "zh-Hans", ...) for a locale name as the system gives it
// ("de_DE.UTF-8", "pt_BR", "zh_TW@variant", "C"), mapped as the page maps a
// browser's language tag (ui/src/i18n/languages.ts); "en" when none fits.
std::string language_of_locale(std::string_view locale);

// What a program whose hard limit of open files is below what its window
// needs says before it ends, in `language` (a code language_of_locale
// answers; English for any other), as the page's catalogue has it under
// "app.tooFewOpenFiles" (read at build time) in the plural form that
// language gives `limit` (CLDR's rules, through ICU). In English:
// "<product> cannot open its window: it may have only <limit> files open at
// once (the hard limit of open files), and its window needs <needed>; raise
// that limit (ulimit -Hn, or LimitNOFILE= of a service) and start it again."
std::string too_few_open_files(std::string_view language, std::string_view product,
                               std::uint64_t limit, std::uint64_t needed);

}  // namespace tessarine::framework::texts
