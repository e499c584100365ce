/*
 * Checks how analytics events are read from JSON and written back, by comparing exact output and
 * exact refusal messages. The tables go through round_trip or refusal, and both start with the
 * framework's own reader, so numbers and keys arrive as they would from the page. Later tests
 * build Event and Json values directly, to tie the event reader to the tree reply's measurements,
 * to natively made records and to the command argument. The shared lists and written forms near
 * the top serve several tables, so a new field or enum value has to be added there as well.
 */
#include "analytics/event.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/api_json.h"
#include "framework/json.h"

namespace tessarine::analytics {
namespace {

using framework::Json;

// The page's text as the framework reads it (framework::read_json).
Json parse(std::string_view text) {
  auto value = framework::read_json(text);
  // A text that is not valid JSON marks the test as failed but does not stop it. The null value
  // returned next then goes through the event reader, so the case also shows a mismatch of its
  // own.
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : Json();
}

// The event read from `text` and written back as compact JSON text.
std::string round_trip(std::string_view text) {
  auto event = read_event(parse(text));
  // The refusal is returned as text instead of failing here, so that a mismatch in expect_accepted
  // prints the reason next to the expected output.
  if (!event) return "refused: " + event.error().message();
  // The dump is compact and follows the written key order, so comparing it also checks the order
  // of fields and which of them are left out.
  return event_to_value(*event).dump();
}

// The refusal of `text` (empty when it was accepted).
std::string refusal(std::string_view text) {
  // An input that is wrongly accepted gives an empty string, which differs from each expected
  // message, so expect_refused needs no separate check for it.
  auto event = read_event(parse(text));
  return event ? std::string() : event.error().message();
}

// An event object with `properties` (JSON text) under `name`.
std::string event_text(std::string_view name, std::string_view properties) {
  // Both parts are pasted in as they are. `properties` may be any JSON text, an array or a number
  // as well as an object, while `name` must need no escaping.
  return R"({"name":")" + std::string(name) + R"(","properties":)" + std::string(properties) + "}";
}

// One row of an acceptance table. `name` only labels the row in failure output; `input` and
// `written` often differ, because the writer has one form where the reader takes several.
struct Accepted {
  std::string_view name;
  std::string input;
  std::string written;
};

void expect_accepted(const std::vector<Accepted>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(round_trip(c.input), c.written);
  }
}

// One row of a refusal table. `message` is the full text, since the wording and the list of
// allowed names are part of what is checked.
struct Refused {
  std::string_view name;
  std::string input;
  std::string message;
};

void expect_refused(const std::vector<Refused>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is printed too, because many rows have nearly the same text and the message alone
    // would not tell which part was at fault.
    EXPECT_EQ(refusal(c.input), c.message) << c.input;
  }
}

// The order is that of the refusal message, not alphabetical. A list of three or more names is
// introduced with `one of`; a list of two is written as two names joined by `or`, as for the scan
// kind.
const std::string kEventNames =
    "one of `app_started`, `screen_viewed`, `action_clicked`, `scan_started`, `scan_finished`, "
    "`scan_cancelled`, `scan_still_running`, `app_closed`, `cleanup_finished`, `exception`";
// Used for each row that refuses an action name. An action added to the enum changes this text
// even though no accepted row would notice.
const std::string kActions =
    "one of `select_volume`, `choose_folder`, `start_scan`, `new_scan`, `rescan`, "
    "`open_item_menu`, `zoom_in`, `navigate_back`, `breadcrumb`, `mark_for_deletion`, `unmark`, "
    "`exclude`, `restore_excluded`, `show_in_file_manager`, `copy_path`, `review_cleanup`, "
    "`confirm_cleanup`, `cancel_cleanup`, `clear_marks`";
// The 25 keys of the record in declaration order, which is also the order of its array form. The
// first three are required and the other 22 optional.
const std::string kFinishedKeys =
    "one of `status`, `duration_ms`, `kind`, `scan_duration_ms`, `scanned_bytes`, "
    "`volume_capacity_bytes`, `target_kind`, `drive_kind`, `removable`, `failure_reason`, "
    "`os_error_code`, `volume_used_bytes`, `unreadable_count`, `tail_ms`, `timed_out_folders`, "
    "`cloud_skipped_folders`, `file_system`, `folder_count`, `file_count`, `hard_link_count`, "
    "`standard_listing_count`, `listing_ms`, `slowest_listing_ms`, `largest_folder_entries`, "
    "`scan_threads`";

// Just the three required fields. Other rows that should give the same event are compared with the
// written form below.
const std::string kFinishedMinimal = R"({"status":"success","duration_ms":1200,"kind":"initial"})";
// Three optional fields, `scanned_bytes`, `volume_capacity_bytes` and `removable`, are written as
// null when they have no value. The other 19 are left out, so three keys in give six keys out.
const std::string kFinishedMinimalWritten =
    R"({"name":"scan_finished","properties":{"status":"success","duration_ms":1200,)"
    R"("kind":"initial","scanned_bytes":null,"volume_capacity_bytes":null,"removable":null}})";
// In this record `volume_used_bytes` is the optional field that is written as null when empty. The
// four others, `stuck_in`, `stuck_secs` and the two folder counts, disappear instead.
const std::string kStillRunningSix =
    R"({"elapsed_min":1,"scanned_bytes":10,"volume_used_bytes":null,"drive_kind":"ssd",)"
    R"("target_kind":"folder","kind":"initial"})";
const std::string kStillRunningSixWritten =
    R"({"name":"scan_still_running","properties":{"elapsed_min":1,"scanned_bytes":10,)"
    R"("volume_used_bytes":null,"drive_kind":"ssd","target_kind":"folder","kind":"initial"}})";

TEST(AnalyticsEvent, TheEnvelopeInItsObjectAndArrayForms) {
  // Each form the reader takes leads to the same written object. An event without a record is
  // written with its name alone, whether `properties` was absent or null, and a record given as an
  // array comes back with its keys. The order of keys in the input has no influence on the result.
  expect_accepted({
      {"app_started without properties", R"({"name":"app_started"})", R"({"name":"app_started"})"},
      {"app_started with null properties", R"({"name":"app_started","properties":null})",
       R"({"name":"app_started"})"},
      {"app_started as a pair", R"(["app_started",null])", R"({"name":"app_started"})"},
      {"name as a one-key object", R"({"name":{"app_started":null}})", R"({"name":"app_started"})"},
      {"properties written first", R"({"properties":{"screen":"results"},"name":"screen_viewed"})",
       R"({"name":"screen_viewed","properties":{"screen":"results"}})"},
      {"event as a pair", R"(["screen_viewed",{"screen":"scanning"}])",
       R"({"name":"screen_viewed","properties":{"screen":"scanning"}})"},
      {"record as an array", event_text("screen_viewed", R"(["settings"])"),
       R"({"name":"screen_viewed","properties":{"screen":"settings"}})"},
  });
}

// In the object form an optional field may be absent or null, with the same result. In the array
// form its position has to be filled, so rows use null there. The writer then decides by record
// and field whether an empty value is left out or written as null.
TEST(AnalyticsEvent, OptionalFieldsAreWrittenOmittedOrNullAsEachRecordSays) {
  // Some rows hold special rules. A scan that succeeded may still carry a failure reason, because
  // fields are not checked against each other. Absent `frames` read as an empty list and are
  // written as `[]`. A frame's missing `line` is written as null, and one list may mix frames in
  // object and array form. A count of 0 is a value and is written, unlike null.
  expect_accepted({
      {"action with screen and action only",
       event_text("action_clicked", R"({"screen":"results","action":"navigate_back"})"),
       R"({"name":"action_clicked","properties":{"screen":"results","action":"navigate_back"}})"},
      {"action with nulls",
       event_text(
           "action_clicked",
           R"({"screen":"results","action":"navigate_back","source":null,"item_kind":null})"),
       R"({"name":"action_clicked","properties":{"screen":"results","action":"navigate_back"}})"},
      {"action with a target kind",
       event_text("action_clicked",
                  R"({"target_kind":"volume","screen":"start","action":"select_volume"})"),
       R"({"name":"action_clicked","properties":{"screen":"start","action":"select_volume",)"
       R"("target_kind":"volume"}})"},
      {"action in full",
       event_text("action_clicked", R"(["results","zoom_in","context_menu","files","unknown"])"),
       R"({"name":"action_clicked","properties":{"screen":"results","action":"zoom_in",)"
       R"("source":"context_menu","item_kind":"files","target_kind":"unknown"}})"},
      {"action array with nulls",
       event_text("action_clicked", R"(["start","choose_folder",null,null,null])"),
       R"({"name":"action_clicked","properties":{"screen":"start","action":"choose_folder"}})"},
      {"scan finished, three fields", event_text("scan_finished", kFinishedMinimal),
       kFinishedMinimalWritten},
      {"scan finished, nulls left out",
       event_text("scan_finished", R"({"status":"success","duration_ms":1200,"kind":"initial",)"
                                   R"("scan_duration_ms":null,"tail_ms":null,"removable":null})"),
       kFinishedMinimalWritten},
      {"scan finished, failed",
       event_text("scan_finished",
                  R"({"status":{"failed":null},"duration_ms":0,"kind":"rescan",)"
                  R"("failure_reason":"not_found","os_error_code":-5,"removable":false})"),
       R"({"name":"scan_finished","properties":{"status":"failed","duration_ms":0,)"
       R"("kind":"rescan","scanned_bytes":null,"volume_capacity_bytes":null,"removable":false,)"
       R"("failure_reason":"not_found","os_error_code":-5}})"},
      {"scan finished, no rule between fields",
       event_text("scan_finished", R"({"status":"success","duration_ms":1,"kind":"initial",)"
                                   R"("failure_reason":"start_failed"})"),
       R"({"name":"scan_finished","properties":{"status":"success","duration_ms":1,)"
       R"("kind":"initial","scanned_bytes":null,"volume_capacity_bytes":null,"removable":null,)"
       R"("failure_reason":"start_failed"}})"},
      {"scan started", event_text("scan_started", R"({"kind":"rescan"})"),
       R"({"name":"scan_started","properties":{"kind":"rescan"}})"},
      {"scan started as an array", event_text("scan_started", R"(["initial"])"),
       R"({"name":"scan_started","properties":{"kind":"initial"}})"},
      {"still running, six keys", event_text("scan_still_running", kStillRunningSix),
       kStillRunningSixWritten},
      {"still running, used bytes absent",
       event_text("scan_still_running",
                  R"({"elapsed_min":1,"scanned_bytes":10,"drive_kind":"ssd",)"
                  R"("target_kind":"folder","kind":"initial","stuck_secs":null,)"
                  R"("timed_out_folders":null,"cloud_skipped_folders":null,"stuck_in":null})"),
       kStillRunningSixWritten},
      {"still running as an array",
       event_text("scan_still_running",
                  R"([1,10,null,"ssd","folder","initial",null,null,null,null])"),
       kStillRunningSixWritten},
      {"still running in full",
       event_text("scan_still_running",
                  R"([7,0,5,"unknown","unknown","rescan","removable",3,0,2])"),
       R"({"name":"scan_still_running","properties":{"elapsed_min":7,"scanned_bytes":0,)"
       R"("volume_used_bytes":5,"drive_kind":"unknown","target_kind":"unknown","kind":"rescan",)"
       R"("stuck_in":"removable","stuck_secs":3,"timed_out_folders":0,"cloud_skipped_folders":2}})"},
      {"scan cancelled, reason only", event_text("scan_cancelled", R"({"reason":"new_scan"})"),
       R"({"name":"scan_cancelled","properties":{"reason":"new_scan"}})"},
      {"scan cancelled, nulls left out",
       event_text("scan_cancelled", R"({"reason":"new_scan","kind":null,"duration_ms":null})"),
       R"({"name":"scan_cancelled","properties":{"reason":"new_scan"}})"},
      {"scan cancelled as an array",
       event_text("scan_cancelled", R"(["app_closed",null,1500,0,null])"),
       R"({"name":"scan_cancelled","properties":{"reason":"app_closed","duration_ms":1500,)"
       R"("scanned_bytes":0}})"},
      {"app closed as an array", event_text("app_closed", "[true,250]"),
       R"({"name":"app_closed","properties":{"scan_in_progress":true,"session_duration_ms":250}})"},
      {"cleanup",
       event_text("cleanup_finished",
                  R"({"status":{"failed":null},"moved_count":0,"failed_count":2,"moved_bytes":0})"),
       R"({"name":"cleanup_finished","properties":{"status":"failed","moved_count":0,)"
       R"("failed_count":2,"moved_bytes":0}})"},
      {"exception without frames",
       event_text("exception",
                  R"({"source":"webview","kind":"TypeError","message":"x","handled":false})"),
       R"({"name":"exception","properties":{"source":"webview","kind":"TypeError",)"
       R"("message":"x","frames":[],"handled":false}})"},
      {"exception with frames in both forms",
       event_text("exception",
                  R"(["native","panic","boom",[{"file":"a.js","function":"f"},)"
                  R"(["g","b.js",4294967295],{"function":"h","file":"c.js","line":null}],true])"),
       R"({"name":"exception","properties":{"source":"native","kind":"panic","message":"boom",)"
       R"("frames":[{"function":"f","file":"a.js","line":null},)"
       R"({"function":"g","file":"b.js","line":4294967295},)"
       R"({"function":"h","file":"c.js","line":null}],"handled":true}})"},
  });
}

TEST(AnalyticsEvent, NumbersAtTheEdgesOfTheirRanges) {
  // The edges show that numbers are not passed through a narrower type. The largest u64,
  // 18446744073709551615, would be rounded to 2^64 in a double, and 2^63 is one more than a signed
  // 64-bit integer holds. Both ends of i32 are accepted, since error codes may be negative.
  expect_accepted({
      {"largest u64",
       event_text("scan_cancelled", R"({"reason":"new_scan","duration_ms":18446744073709551615})"),
       R"({"name":"scan_cancelled","properties":{"reason":"new_scan",)"
       R"("duration_ms":18446744073709551615}})"},
      {"2^63", event_text("app_closed", "[false,9223372036854775808]"),
       R"({"name":"app_closed","properties":{"scan_in_progress":false,)"
       R"("session_duration_ms":9223372036854775808}})"},
      {"smallest i32",
       event_text("scan_finished", R"({"status":"failed","duration_ms":1,"kind":"initial",)"
                                   R"("os_error_code":-2147483648})"),
       R"({"name":"scan_finished","properties":{"status":"failed","duration_ms":1,)"
       R"("kind":"initial","scanned_bytes":null,"volume_capacity_bytes":null,"removable":null,)"
       R"("os_error_code":-2147483648}})"},
      {"largest i32",
       event_text("scan_finished", R"({"status":"failed","duration_ms":1,"kind":"initial",)"
                                   R"("os_error_code":2147483647})"),
       R"({"name":"scan_finished","properties":{"status":"failed","duration_ms":1,)"
       R"("kind":"initial","scanned_bytes":null,"volume_capacity_bytes":null,"removable":null,)"
       R"("os_error_code":2147483647}})"},
  });
}

// The first half of each message names the JSON type that was found, with its value when that is a
// scalar. The second half names what the position takes: a whole event, a struct, a plain type, or
// `string or map` for an enum.
TEST(AnalyticsEvent, WrongJsonTypes) {
  // Null is refused for required fields and for `frames`, which may be absent but not null. An
  // event without a record takes null or nothing as its properties, so even `{}` and `[]` are
  // refused. In the array form the name must be a plain string, though the object form also takes
  // a one-key object. The row with `scan_in_progress` as 0 also lacks its duration, yet the wrong
  // type is what gets reported.
  expect_refused({
      {"event as a string", R"("app_started")",
       R"(invalid type: string "app_started", expected adjacently tagged enum Event)"},
      {"event as a number", "5",
       "invalid type: integer `5`, expected adjacently tagged enum Event"},
      {"event as a boolean", "true",
       "invalid type: boolean `true`, expected adjacently tagged enum Event"},
      {"event as null", "null", "invalid type: null, expected adjacently tagged enum Event"},
      {"name as a number", R"({"name":5})", "invalid type: integer `5`, expected string or map"},
      {"name in the array form as an object", R"([{"app_started":null},null])",
       "invalid type: map, expected variant identifier"},
      {"app_started with an empty object", R"({"name":"app_started","properties":{}})",
       "invalid type: map, expected unit variant Event::AppStarted"},
      {"app_started with an empty array", R"({"name":"app_started","properties":[]})",
       "invalid type: sequence, expected unit variant Event::AppStarted"},
      {"null record", R"({"name":"screen_viewed","properties":null})",
       "invalid type: null, expected struct ScreenProperties"},
      {"string record", event_text("scan_finished", R"("x")"),
       R"(invalid type: string "x", expected struct ScanFinishedProperties)"},
      {"frame as a number", event_text("exception", R"(["webview","k","m",[1],false])"),
       "invalid type: integer `1`, expected struct ExceptionFrame"},
      {"required enum null", event_text("action_clicked", R"({"screen":null,"action":"zoom_in"})"),
       "invalid type: null, expected string or map"},
      {"optional enum as a number",
       event_text("action_clicked", R"({"screen":"start","action":"zoom_in","source":1})"),
       "invalid type: integer `1`, expected string or map"},
      {"boolean as a string",
       event_text("scan_finished", R"({"status":"success","duration_ms":1,"kind":"initial",)"
                                   R"("removable":"false"})"),
       R"(invalid type: string "false", expected a boolean)"},
      {"boolean as a number", event_text("app_closed", R"({"scan_in_progress":0})"),
       "invalid type: integer `0`, expected a boolean"},
      {"required boolean null", event_text("app_closed", "[null,1]"),
       "invalid type: null, expected a boolean"},
      {"integer as a string",
       event_text("scan_cancelled", R"({"reason":"new_scan","duration_ms":"1500"})"),
       R"(invalid type: string "1500", expected u64)"},
      {"integer as a boolean",
       event_text("scan_cancelled", R"({"reason":"new_scan","duration_ms":true})"),
       "invalid type: boolean `true`, expected u64"},
      {"required integer null", event_text("cleanup_finished", R"(["success",null,0,0])"),
       "invalid type: null, expected u64"},
      {"text as a number",
       event_text("exception", R"({"source":"webview","kind":1,"message":"m","handled":false})"),
       "invalid type: integer `1`, expected a string"},
      {"frames null",
       event_text("exception",
                  R"({"source":"webview","kind":"k","message":"m","frames":null,"handled":false})"),
       "invalid type: null, expected a sequence"},
      {"source null",
       event_text("exception", R"({"source":null,"kind":"k","message":"m","handled":false})"),
       "invalid type: null, expected string or map"},
      {"line as a string", event_text("exception", R"(["webview","k","m",[["f","a","3"]],false])"),
       R"(invalid type: string "3", expected u32)"},
  });
}

// How a number is written decides its type: with a fraction, an exponent or a minus sign before
// zero it is floating point and no integer field takes it, even when its value is whole.
TEST(AnalyticsEvent, FractionsExponentsAndOversizedNumbersAreFloatingPoint) {
  // Left open after the colon, so each row supplies the number, any further fields and the closing
  // brace. Rows about another field put a valid 1 here first.
  const std::string finished = R"({"status":"success","kind":"initial","duration_ms":)";
  // An integer beyond 64 bits could only be read with another value: the
  // reader of the page's text refuses the whole text.
  for (const std::string_view number : {"18446744073709551616", "-9223372036854775809"}) {
    // The two numbers are one past the ends of what 64 bits hold: 2^64 for unsigned and -2^63 - 1
    // for signed. The failure comes from the framework's reader, so no event is read at all, and
    // parse() is not used because it would fail the test.
    const auto read =
        framework::read_json(event_text("scan_finished", finished + std::string(number) + "}"));
    ASSERT_FALSE(read);
    // Just the start of the message is compared, which leaves the column number open.
    EXPECT_TRUE(read.error().message().starts_with("integer beyond 64 bits at line 1 column "))
        << read.error().message();
  }
  // The message shows the value with a decimal point, not the text as typed: `1e3` appears as
  // `1000.0` and `-0` as `-0.0`. Minus zero is floating point because an integer cannot hold its
  // sign, so a signed field refuses it just as an unsigned one does.
  expect_refused({
      {"fraction", event_text("scan_finished", finished + "1.5}"),
       "invalid type: floating point `1.5`, expected u64"},
      {"whole fraction", event_text("scan_finished", finished + "1.0}"),
       "invalid type: floating point `1.0`, expected u64"},
      {"minus zero", event_text("scan_finished", finished + "-0}"),
       "invalid type: floating point `-0.0`, expected u64"},
      {"minus zero in a signed field",
       event_text("scan_finished", finished + R"(1,"os_error_code":-0})"),
       "invalid type: floating point `-0.0`, expected i32"},
      {"exponent", event_text("scan_finished", finished + "1e3}"),
       "invalid type: floating point `1000.0`, expected u64"},
      {"exponent in a milestone",
       event_text("scan_still_running",
                  R"([1e0,0,null,"ssd","folder","initial",null,null,null,null])"),
       "invalid type: floating point `1.0`, expected u64"},
      {"signed field", event_text("scan_finished", finished + R"(1,"os_error_code":5.0})"),
       "invalid type: floating point `5.0`, expected i32"},
      {"line", event_text("exception", R"(["webview","k","m",[["f","a",12.5]],false])"),
       "invalid type: floating point `12.5`, expected u32"},
  });
}

TEST(AnalyticsEvent, WholeNumbersOutOfRange) {
  const std::string finished = R"({"status":"success","kind":"initial","duration_ms":)";
  // These numbers are integers, so the message says `invalid value` where a wrong JSON type gives
  // `invalid type`. 2147483648 is 2^31, one above the largest i32, and 4294967296 is 2^32, one
  // above the largest u32. An optional field is held to its range like a required one: -1 does not
  // read as none.
  expect_refused({
      {"negative u64", event_text("scan_finished", finished + "-1}"),
       "invalid value: integer `-1`, expected u64"},
      {"negative in an optional field",
       event_text("scan_finished", finished + R"(1,"scanned_bytes":-1})"),
       "invalid value: integer `-1`, expected u64"},
      {"above i32", event_text("scan_finished", finished + R"(1,"os_error_code":2147483648})"),
       "invalid value: integer `2147483648`, expected i32"},
      {"below i32", event_text("scan_finished", finished + R"(1,"os_error_code":-2147483649})"),
       "invalid value: integer `-2147483649`, expected i32"},
      {"above u32", event_text("exception", R"(["webview","k","m",[["f","a",4294967296]],false])"),
       "invalid value: integer `4294967296`, expected u32"},
      {"negative u32",
       event_text("exception",
                  R"(["webview","k","m",[{"function":"f","file":"a","line":-1}],false])"),
       "invalid value: integer `-1`, expected u32"},
  });
}

// A key outside the known set refuses the whole event, even when its value is null. A page that
// sends a field this reader does not know therefore loses the event instead of having the field
// ignored.
TEST(AnalyticsEvent, UnknownKeys) {
  // The wording depends on the level: beside `name` and `properties` it is `invalid value: key`,
  // inside a record or a frame it is `unknown field` with the list of that record's keys. `kind`
  // is refused before the bad name `bogus` because it sorts first. Keys are compared exactly, so
  // `Status` is not `status`. Measurements have to lie directly in the record, not under a
  // `scan_measurements` key.
  expect_refused({
      {"third top-level key", R"({"name":"app_started","zzz":1})",
       "invalid value: key `zzz`, expected `name` or `properties`"},
      {"top-level key between the two",
       R"({"properties":{"screen":"start"},"other":1,"name":"screen_viewed"})",
       "invalid value: key `other`, expected `name` or `properties`"},
      {"top-level key before the name, whatever the name", R"({"name":"bogus","kind":1})",
       "invalid value: key `kind`, expected `name` or `properties`"},
      {"record with one field",
       event_text("screen_viewed", R"({"screen":"start","source":"list"})"),
       "unknown field `source`, expected `screen`"},
      {"null value under an unknown key",
       event_text("scan_started", R"({"kind":"initial","path":null})"),
       "unknown field `path`, expected `kind`"},
      {"record with five fields",
       event_text("action_clicked", R"({"screen":"start","action":"zoom_in","label":"x"})"),
       "unknown field `label`, expected one of `screen`, `action`, `source`, `item_kind`, "
       "`target_kind`"},
      {"tree reply key in scan_finished",
       event_text("scan_finished",
                  R"({"status":"success","duration_ms":1,"kind":"initial","completed":true})"),
       "unknown field `completed`, expected " + kFinishedKeys},
      {"nested measurements", event_text("scan_finished", R"({"scan_measurements":{}})"),
       "unknown field `scan_measurements`, expected " + kFinishedKeys},
      {"sixth exception key",
       event_text("exception",
                  R"({"source":"webview","kind":"k","message":"m","handled":false,"stack":""})"),
       "unknown field `stack`, expected one of `source`, `kind`, `message`, `frames`, `handled`"},
      {"fourth frame key",
       event_text("exception",
                  R"(["webview","k","m",[{"function":"f","file":"a","column":1}],false])"),
       "unknown field `column`, expected one of `function`, `file`, `line`"},
      {"key of another case", event_text("cleanup_finished", R"({"Status":"success"})"),
       "unknown field `Status`, expected one of `status`, `moved_count`, `failed_count`, "
       "`moved_bytes`"},
  });
}

// When several fields are missing, the message names the first in the record's declaration order,
// whatever order the input used.
TEST(AnalyticsEvent, MissingFields) {
  // For example, `{"duration_ms":5}` lacks both `status` and `kind`, and `status` is named because
  // it is declared first. In the row that names `drive_kind`, `volume_used_bytes` is absent as
  // well and is declared earlier, but it is optional and so is passed over. `properties` may be
  // left out only for an event without a record.
  expect_refused({
      {"empty event", "{}", "missing field `name`"},
      {"properties without a name", R"({"properties":{"screen":"results"}})",
       "missing field `name`"},
      {"event without properties", R"({"name":"screen_viewed"})", "missing field `properties`"},
      {"screen", event_text("screen_viewed", "{}"), "missing field `screen`"},
      {"action: screen first", event_text("action_clicked", "{}"), "missing field `screen`"},
      {"action: then action", event_text("action_clicked", R"({"screen":"start"})"),
       "missing field `action`"},
      {"scan_started", event_text("scan_started", "{}"), "missing field `kind`"},
      {"scan_finished: status before kind", event_text("scan_finished", R"({"duration_ms":5})"),
       "missing field `status`"},
      {"scan_finished: duration",
       event_text("scan_finished", R"({"status":"success","kind":"initial"})"),
       "missing field `duration_ms`"},
      {"still running: first in declaration order",
       event_text(
           "scan_still_running",
           R"({"elapsed_min":1,"volume_used_bytes":null,"drive_kind":"ssd","target_kind":"folder"})"),
       "missing field `scanned_bytes`"},
      {"still running: drive kind before target kind",
       event_text("scan_still_running", R"({"elapsed_min":1,"scanned_bytes":0,"kind":"initial"})"),
       "missing field `drive_kind`"},
      {"scan_cancelled", event_text("scan_cancelled", "{}"), "missing field `reason`"},
      {"app_closed", event_text("app_closed", "{}"), "missing field `scan_in_progress`"},
      {"app_closed: duration", event_text("app_closed", R"({"scan_in_progress":true})"),
       "missing field `session_duration_ms`"},
      {"cleanup_finished", event_text("cleanup_finished", "{}"), "missing field `status`"},
      {"cleanup_finished: bytes",
       event_text("cleanup_finished", R"({"status":"partial","moved_count":3,"failed_count":1})"),
       "missing field `moved_bytes`"},
      {"exception: handled",
       event_text("exception", R"({"source":"webview","kind":"k","message":"m","frames":[]})"),
       "missing field `handled`"},
      {"frame: function before file",
       event_text("exception", R"(["webview","k","m",[{"line":3}],false])"),
       "missing field `function`"},
  });
}

// Keys are visited in ascending byte order: the fault of the key that sorts
// first is the one reported, and a missing field only once every key passed.
TEST(AnalyticsEvent, TheFaultOfTheFirstKeyInByteOrderWins) {
  // In the first row both values are bad, but `drive_kind` sorts before `status`, so `nvme` is
  // reported. Byte order puts upper case first: `Z` is 0x5A and `n` is 0x6E, so `Zeta` comes
  // before `name`. The accented letter begins with byte 0xC3 in UTF-8, above any ASCII letter, so
  // the bad `screen` value is found before that unknown key.
  expect_refused({
      {"bad drive kind before bad status",
       event_text("scan_finished",
                  R"({"status":"bogus","drive_kind":"nvme","duration_ms":1,"kind":"initial"})"),
       "unknown variant `nvme`, expected one of `ssd`, `hdd`, `unknown`"},
      {"unknown key before missing fields", event_text("cleanup_finished", R"({"aaa":1})"),
       "unknown field `aaa`, expected one of `status`, `moved_count`, `failed_count`, "
       "`moved_bytes`"},
      {"upper case sorts before lower case", R"({"name":"bogus","Zeta":1})",
       "invalid value: key `Zeta`, expected `name` or `properties`"},
      {"name before an unknown key after it", R"({"zzz":1,"name":"bogus"})",
       "unknown variant `bogus`, expected " + kEventNames},
      {"non-ASCII sorts after ASCII",
       event_text("screen_viewed", R"({"\u00e9":1,"screen":"Start"})"),
       "unknown variant `Start`, expected one of `start`, `scanning`, `results`, `settings`"},
      {"name before properties", R"({"properties":null,"name":"Screen_viewed"})",
       "unknown variant `Screen_viewed`, expected " + kEventNames},
  });
}

TEST(AnalyticsEvent, UnknownEnumValues) {
  // The value is pasted between quotes without escaping, so it must hold no quote or backslash.
  const auto action = [](std::string_view value) {
    return event_text("action_clicked",
                      R"({"screen":"start","action":")" + std::string(value) + R"("})");
  };
  // Sets one more field of a scan_finished record whose three required fields are valid, so the
  // refusal can come from that field alone. It suits fields whose value is a string.
  const auto finished = [](std::string_view key, std::string_view value) {
    return event_text("scan_finished", R"({"status":"failed","duration_ms":1,"kind":"initial",")" +
                                           std::string(key) + R"(":")" + std::string(value) +
                                           R"("})");
  };
  const std::string reasons =
      "one of `not_found`, `permission_denied`, `io_error`, `crashed`, `start_failed`, "
      "`results_unreadable`, `other`";
  // Names must match exactly: another case, a trailing space, a hyphen, a shortened name and a
  // longer one are all refused, and so is the empty string. The bad name is quoted unchanged, with
  // its space. Similar enums are separate types: `scanning` is a valid screen for `screen_viewed`
  // but not for `action_clicked`, which takes two screens.
  expect_refused({
      {"event name in another case", R"({"name":"Screen_viewed"})",
       "unknown variant `Screen_viewed`, expected " + kEventNames},
      {"event name as a prefix", R"(["scan",null])",
       "unknown variant `scan`, expected " + kEventNames},
      {"event name as a one-key object", R"({"name":{"bogus":null}})",
       "unknown variant `bogus`, expected " + kEventNames},
      {"screen in another case", event_text("screen_viewed", R"({"screen":"Start"})"),
       "unknown variant `Start`, expected one of `start`, `scanning`, `results`, `settings`"},
      {"action in another case", action("Zoom_in"),
       "unknown variant `Zoom_in`, expected " + kActions},
      {"action with a trailing space", action("zoom_in "),
       "unknown variant `zoom_in `, expected " + kActions},
      {"action cut short", action("zoom"), "unknown variant `zoom`, expected " + kActions},
      {"screen of another enum",
       event_text("action_clicked", R"({"screen":"scanning","action":"zoom_in"})"),
       "unknown variant `scanning`, expected `start` or `results`"},
      {"item kind in another case",
       event_text("action_clicked", R"({"screen":"start","action":"zoom_in","item_kind":"Files"})"),
       "unknown variant `Files`, expected one of `folder`, `file`, `files`"},
      {"scan kind with a hyphen", event_text("scan_started", R"({"kind":"re-scan"})"),
       "unknown variant `re-scan`, expected `initial` or `rescan`"},
      {"empty scan kind", event_text("scan_started", R"({"kind":""})"),
       "unknown variant ``, expected `initial` or `rescan`"},
      {"status beginning with a name",
       event_text("scan_finished", R"({"status":"successful","duration_ms":1,"kind":"initial"})"),
       "unknown variant `successful`, expected `success` or `failed`"},
      {"failure reason", finished("failure_reason", "Start_failed"),
       "unknown variant `Start_failed`, expected " + reasons},
      {"file system", finished("file_system", "zfs"),
       "unknown variant `zfs`, expected one of `ntfs`, `refs`, `fat`, `exfat`, `apfs`, `hfs`, "
       "`ext`, `btrfs`, `xfs`, `network`, `other`"},
      {"target kind", finished("target_kind", "drive"),
       "unknown variant `drive`, expected one of `volume`, `folder`, `unknown`"},
      {"stuck in",
       event_text("scan_still_running",
                  R"([1,0,null,"ssd","folder","initial","stuck",null,null,null])"),
       "unknown variant `stuck`, expected one of `cloud_folder`, `protected_folder`, "
       "`network_volume`, `removable`, `other`"},
      {"cancel reason with a trailing space",
       event_text("scan_cancelled", R"({"reason":"new_scan "})"),
       "unknown variant `new_scan `, expected `new_scan` or `app_closed`"},
      {"cleanup status", event_text("cleanup_finished", R"(["done",1,0,0])"),
       "unknown variant `done`, expected one of `success`, `partial`, `failed`"},
      {"exception source in another case",
       event_text("exception", R"({"source":"Webview","kind":"k","message":"m","handled":false})"),
       "unknown variant `Webview`, expected `native` or `webview`"},
  });
}

// Besides a plain string, an enum value may come as an object whose single key is the name and
// whose value is null.
TEST(AnalyticsEvent, TheOneKeyObjectFormOfEnums) {
  // The object form is accepted on input only; the writer gives the plain string.
  expect_accepted({
      {"screen", event_text("screen_viewed", R"({"screen":{"results":null}})"),
       R"({"name":"screen_viewed","properties":{"screen":"results"}})"},
      {"status",
       event_text("scan_finished",
                  R"({"status":{"failed":null},"duration_ms":1,"kind":{"rescan":null}})"),
       R"({"name":"scan_finished","properties":{"status":"failed","duration_ms":1,)"
       R"("kind":"rescan","scanned_bytes":null,"volume_capacity_bytes":null,"removable":null}})"},
  });
  // The number of keys is checked first, so `{}` and an object with two valid names get the same
  // message. The key is then looked up as a name, which is why `value` is an unknown variant
  // rather than a wrapper. With a known name, a value other than null is still refused. An array
  // is no form of an enum at all.
  expect_refused({
      {"empty event name object", R"({"name":{}})",
       "invalid value: map, expected map with a single key"},
      {"event name object with a value", R"({"name":{"app_started":1}})",
       "invalid type: integer `1`, expected unit variant"},
      {"value {\"value\": null}", event_text("screen_viewed", R"({"screen":{"value":null}})"),
       "unknown variant `value`, expected one of `start`, `scanning`, `results`, `settings`"},
      {"empty object", event_text("screen_viewed", R"({"screen":{}})"),
       "invalid value: map, expected map with a single key"},
      {"two keys", event_text("screen_viewed", R"({"screen":{"start":null,"results":null}})"),
       "invalid value: map, expected map with a single key"},
      {"non-null value", event_text("screen_viewed", R"({"screen":{"results":1}})"),
       "invalid type: integer `1`, expected unit variant"},
      {"array", event_text("scan_started", R"({"kind":["initial"]})"),
       "invalid type: sequence, expected string or map"},
  });
}

// An array is read position by position, and its length matters at both ends. One that is too
// short names the struct and its number of elements; one that is too long gets a shorter message
// without the struct.
TEST(AnalyticsEvent, ArrayLengths) {
  // Twenty-one nulls without a trailing comma. Behind the three leading values they make an array
  // of 24, one short of the record's 25 fields.
  const std::string nulls22 =
      "null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
      "null,null,null";
  // The elements are read before the excess is noticed: the three-element event whose record is
  // `{}` reports the missing `screen`, not the length. Surplus elements are not read, so their
  // type does not matter. An exception of three elements reports length 4, because `frames` falls
  // back to its default and counts as read before `handled` is found missing. With two elements
  // the message is missing, and the length stays 2.
  expect_refused({
      {"empty event", "[]", "invalid length 0, expected adjacently tagged enum Event"},
      {"event name alone", R"(["app_started"])",
       "invalid length 1, expected adjacently tagged enum Event"},
      {"three-element event", R"(["app_started",null,null])",
       "invalid length 3, expected fewer elements in array"},
      {"three-element event with a bad record", R"(["screen_viewed",{},1])",
       "missing field `screen`"},
      {"empty record", event_text("screen_viewed", "[]"),
       "invalid length 0, expected struct ScreenProperties with 1 element"},
      {"two-element screen", event_text("screen_viewed", R"(["start","start"])"),
       "invalid length 2, expected fewer elements in array"},
      {"extra elements are not read", event_text("scan_started", R"(["initial",true])"),
       "invalid length 2, expected fewer elements in array"},
      {"optional positions must be there",
       event_text("action_clicked", R"(["start","choose_folder"])"),
       "invalid length 2, expected struct ActionProperties with 5 elements"},
      {"scan finished of 24",
       event_text("scan_finished", R"(["success",1,"initial",)" + nulls22 + "]"),
       "invalid length 24, expected struct ScanFinishedProperties with 25 elements"},
      {"scan cancelled of 1", event_text("scan_cancelled", R"(["new_scan"])"),
       "invalid length 1, expected struct ScanCancelledProperties with 5 elements"},
      {"still running of 9",
       event_text("scan_still_running", R"([1,10,null,"ssd","folder","initial",null,null,null])"),
       "invalid length 9, expected struct ScanStillRunningProperties with 10 elements"},
      {"app closed of 1", event_text("app_closed", "[true]"),
       "invalid length 1, expected struct AppClosedProperties with 2 elements"},
      {"cleanup of 3", event_text("cleanup_finished", R"(["success",1,0])"),
       "invalid length 3, expected struct CleanupProperties with 4 elements"},
      {"exception of 3: frames default, handled missing",
       event_text("exception", R"(["webview","k","m"])"),
       "invalid length 4, expected struct ExceptionProperties with 5 elements"},
      {"exception of 4", event_text("exception", R"(["webview","k","m",[]])"),
       "invalid length 4, expected struct ExceptionProperties with 5 elements"},
      {"exception of 2", event_text("exception", R"(["webview","k"])"),
       "invalid length 2, expected struct ExceptionProperties with 5 elements"},
      {"frame of 2", event_text("exception", R"(["webview","k","m",[["f","a.js"]],false])"),
       "invalid length 2, expected struct ExceptionFrame with 3 elements"},
  });
  // One null more completes the 25 positions. The result equals the minimal object form, so nulls
  // in an array read as none.
  expect_accepted({
      {"scan finished of 25",
       event_text("scan_finished", R"(["success",1200,"initial",)" + nulls22 + ",null]"),
       kFinishedMinimalWritten},
  });
}

// The page copies the tree reply's measurements whole into "scan_finished":
// every key the tree reply writes must read, nulls included.
TEST(AnalyticsEvent, TheTreeReplysMeasurementsReadAsScanFinishedFields) {
  // The numbers are all different, so two fields swapped in the writer or in the reader would show
  // up in the comparison below.
  api::ScanMeasurements m;
  m.scan_duration_ms = 10;
  m.scanned_bytes = 20;
  m.volume_capacity_bytes = 30;
  m.target_kind = TargetKind::Volume;
  m.drive_kind = DriveKind::Hdd;
  m.removable = true;
  m.volume_used_bytes = 40;
  m.unreadable_count = 1;
  m.tail_ms = 2;
  m.timed_out_folders = 3;
  m.cloud_skipped_folders = 4;
  m.file_system = FileSystemKind::Btrfs;
  m.folder_count = 5;
  m.file_count = 6;
  m.hard_link_count = 7;
  m.standard_listing_count = 8;
  m.listing_ms = 9;
  m.slowest_listing_ms = 11;
  m.largest_folder_entries = 12;
  m.scan_threads = 13;
  api::JsonWriter out;
  // Uses the tree reply's own writer instead of a text typed here, so a key renamed on either side
  // makes this test fail.
  api::write_scan_measurements(out, m);
  Json properties = parse(out.text());
  // Fixes the number of measurement keys. A measurement added to the tree reply has to be added to
  // this test, and to the event record if the page is still to copy the reply whole.
  ASSERT_EQ(properties.size(), 20u);
  // The page adds these three itself. Together with the twenty copied keys the record then has 23.
  properties["status"] = "success";
  properties["duration_ms"] = 99;
  properties["kind"] = "initial";

  auto event = read_event(Json{{"name", "scan_finished"}, {"properties", properties}});
  ASSERT_TRUE(event) << event.error().message();
  // Two of the record's 25 fields, `failure_reason` and `os_error_code`, are not measurements and
  // stay unset here.
  const ScanFinishedProperties expected{.status = ScanStatus::Success,
                                        .duration_ms = 99,
                                        .kind = ScanKind::Initial,
                                        .scan_duration_ms = 10,
                                        .scanned_bytes = 20,
                                        .volume_capacity_bytes = 30,
                                        .target_kind = TargetKind::Volume,
                                        .drive_kind = DriveKind::Hdd,
                                        .removable = true,
                                        .volume_used_bytes = 40,
                                        .unreadable_count = 1,
                                        .tail_ms = 2,
                                        .timed_out_folders = 3,
                                        .cloud_skipped_folders = 4,
                                        .file_system = FileSystemKind::Btrfs,
                                        .folder_count = 5,
                                        .file_count = 6,
                                        .hard_link_count = 7,
                                        .standard_listing_count = 8,
                                        .listing_ms = 9,
                                        .slowest_listing_ms = 11,
                                        .largest_folder_entries = 12,
                                        .scan_threads = 13};
  EXPECT_EQ(event->record, EventRecord(expected));
  const Json written = event_to_value(*event)["properties"];
  // All 23 keys come back, and the two unset fields are left out rather than written as null, so
  // nothing is added to what the page sent.
  EXPECT_EQ(written.size(), 23u);
  // Compares by key, so a difference is reported with the name of the field instead of as two long
  // objects.
  for (const auto& [key, value] : properties.items()) EXPECT_EQ(written[key], value) << key;

  // Each of the twenty may be null: it reads as none, and only the three
  // null-when-none fields come back (as null).
  for (const auto& [key, value] : properties.items()) properties[key] = nullptr;
  // The loop above set these three to null as well. They are required, and null would be refused,
  // so they get values again before the event is read.
  properties["status"] = "failed";
  properties["duration_ms"] = 0;
  properties["kind"] = "rescan";
  event = read_event(Json{{"name", "scan_finished"}, {"properties", properties}});
  ASSERT_TRUE(event) << event.error().message();
  // Equality with a record that sets just the required fields shows that each nulled measurement
  // became empty, not 0 or some first enum value.
  EXPECT_EQ(event->record,
            EventRecord(ScanFinishedProperties{
                .status = ScanStatus::Failed, .duration_ms = 0, .kind = ScanKind::Rescan}));
  EXPECT_EQ(event_to_value(*event).dump(),
            R"({"name":"scan_finished","properties":{"status":"failed","duration_ms":0,)"
            R"("kind":"rescan","scanned_bytes":null,"volume_capacity_bytes":null,)"
            R"("removable":null}})");
}

// A record as the progress watcher fills it.
ScanStillRunningProperties milestone(std::uint64_t elapsed_min, std::uint64_t scanned_bytes,
                                     ScanKind kind, std::uint64_t timed_out,
                                     std::uint64_t cloud_skipped) {
  // Fields that are not set here keep the record's defaults, which the table below shows in
  // written form: `unknown` for the drive and target kinds, null for `volume_used_bytes`, and no
  // `stuck_in` or `stuck_secs` at all.
  ScanStillRunningProperties record;
  record.elapsed_min = elapsed_min;
  record.scanned_bytes = scanned_bytes;
  record.kind = kind;
  // Both counts are set even when they are 0, and so they are written as 0. Left unset, they would
  // be missing from the output.
  record.timed_out_folders = timed_out;
  record.cloud_skipped_folders = cloud_skipped;
  return record;
}

TEST(AnalyticsEvent, NativeEventsAreWrittenWithTheirKeysInDeclarationOrder) {
  // Takes the common fields from the helper and then fills the ones it leaves alone, so that each
  // of the record's ten fields appears in the written text.
  auto stuck_milestone = milestone(15, 0, ScanKind::Initial, 1, 0);
  stuck_milestone.volume_used_bytes = 7;
  stuck_milestone.drive_kind = DriveKind::Ssd;
  stuck_milestone.target_kind = TargetKind::Volume;
  stuck_milestone.stuck_in = StuckIn::NetworkVolume;
  stuck_milestone.stuck_secs = 61;
  // Starts from an Event instead of a text, because natively made events do not pass through the
  // JSON reader on their way out.
  struct Case {
    std::string_view name;
    Event event;
    std::string written;
  };
  // `1u << 20` is written as 1048576. The exception row leaves `handled` at its default, which is
  // written as false. Its second frame has an empty file name and no line: the first stays an
  // empty string and the second becomes null, so both keys are there in each frame.
  const std::vector<Case> cases = {
      {"app_started", Event{AppStarted{}}, R"({"name":"app_started"})"},
      {"settings screen", Event{ScreenProperties{Screen::Settings}},
       R"({"name":"screen_viewed","properties":{"screen":"settings"}})"},
      {"milestone without a stuck listing", Event{milestone(5, 1u << 20, ScanKind::Rescan, 0, 2)},
       R"({"name":"scan_still_running","properties":{"elapsed_min":5,"scanned_bytes":1048576,)"
       R"("volume_used_bytes":null,"drive_kind":"unknown","target_kind":"unknown",)"
       R"("kind":"rescan","timed_out_folders":0,"cloud_skipped_folders":2}})"},
      {"milestone with a stuck listing", Event{stuck_milestone},
       R"({"name":"scan_still_running","properties":{"elapsed_min":15,"scanned_bytes":0,)"
       R"("volume_used_bytes":7,"drive_kind":"ssd","target_kind":"volume","kind":"initial",)"
       R"("stuck_in":"network_volume","stuck_secs":61,"timed_out_folders":1,)"
       R"("cloud_skipped_folders":0}})"},
      {"native exception",
       Event{ExceptionProperties{
           .source = ExceptionSource::Native,
           .kind = "panic",
           .message = "panic",
           .frames = {{"panic location", "src/main.cpp", 12}, {"f", "", std::nullopt}}}},
       R"({"name":"exception","properties":{"source":"native","kind":"panic","message":"panic",)"
       R"("frames":[{"function":"panic location","file":"src/main.cpp","line":12},)"
       R"({"function":"f","file":"","line":null}],"handled":false}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_to_value(c.event).dump(), c.written);
    // What is written reads back as the same event.
    auto back = read_event(event_to_value(c.event));
    // ASSERT leaves the test here, because the comparison below would otherwise read the value of
    // a failed result.
    ASSERT_TRUE(back) << back.error().message();
    // Reading back must lose nothing, default values included, so native events and events from
    // the page share one format.
    EXPECT_EQ(*back, c.event);
  }
  // The source's name is also available on its own, and it matches the text used in the JSON form.
  EXPECT_EQ(exception_source_name(ExceptionSource::Webview), "webview");
}

// Bounds are applied when a report is queued, never while it is read.
TEST(AnalyticsEvent, ExceptionTextsAndFramesAreReadWhole) {
  Json frames = Json::array();
  // Frames in array form, `["f0","a.js",0]` and so on; the number in the name lets the last check
  // tell that the order was kept.
  for (int i = 0; i < 100; ++i) frames.push_back(Json::array({"f" + std::to_string(i), "a.js", i}));
  // Far over the 500 characters that a queued message keeps, so a cut made too early would be seen
  // here.
  const std::string message(10000, 'm');
  auto event =
      read_event(Json{{"name", "exception"},
                      {"properties", Json::array({"webview", "Error", message, frames, false})}});
  ASSERT_TRUE(event) << event.error().message();
  const auto& report = std::get<ExceptionProperties>(event->record);
  EXPECT_EQ(report.message, message);
  // ASSERT, since the next line reads element 99 and would run past the end of a shortened list.
  ASSERT_EQ(report.frames.size(), 100u);
  EXPECT_EQ(report.frames[99], (ExceptionFrame{"f99", "a.js", 99}));
}

TEST(AnalyticsEvent, TheCommandArgumentRefusalsCarryTheFrameworksText) {
  // Each refusal begins with this text and continues with the reason, which for a bad event is the
  // same message that read_event gives.
  const std::string prefix = "invalid args `event` for command `analytics_track`: ";
  struct Case {
    std::string_view name;
    Json args;
    std::string message;
  };
  // A missing `event` key and an `event` that is null are different faults. The first is reported
  // as a missing required key of the command, the second reaches the event reader and is refused
  // there as a wrong type.
  const std::vector<Case> cases = {
      {"no event key", Json::object(),
       prefix + "command analytics_track missing required key event"},
      {"event null", Json{{"event", nullptr}},
       prefix + "invalid type: null, expected adjacently tagged enum Event"},
      {"unknown field",
       Json{{"event", parse(event_text("scan_started", R"({"kind":"initial","path":null})"))}},
       prefix + "unknown field `path`, expected `kind`"},
      {"too short", Json{{"event", parse(R"(["app_started"])")}},
       prefix + "invalid length 1, expected adjacently tagged enum Event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = read_event_arg(c.args);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().message(), c.message);
    // Each of these faults has the same error code, so callers can tell a bad argument from other
    // failures without looking at the text.
    EXPECT_EQ(event.error().code(), Errc::InvalidArgument);
  }
  // The accepted case shows that the argument's object is unwrapped: the event is read from under
  // the `event` key and equals the natively built one.
  auto event = read_event_arg(
      Json{{"event", parse(R"({"name":"screen_viewed","properties":{"screen":"start"}})")}});
  ASSERT_TRUE(event) << event.error().message();
  EXPECT_EQ(*event, Event{ScreenProperties{Screen::Start}});
}

}  // namespace
}  // namespace tessarine::analytics
