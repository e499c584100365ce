/*
 * Translates usage events between JSON and the typed records of EventRecord, in both directions.
 * Name tables and field lists, given as EnumNames and RecordFields specialisations, describe the
 * format that record_json reads and writes. On the way in, the event's name becomes an index into
 * EventRecord, and that index picks the reader of the properties; on the way out, the index of the
 * held alternative picks the name. The order of the names therefore has to agree with the order of
 * the alternatives. Reading stops at the first fault and returns it as an error, without a partial
 * event.
 */
#include "analytics/event.h"

#include <array>
#include <utility>

#include "analytics/record_json.h"
#include "framework/args.h"

namespace tessarine::analytics {

namespace {

constexpr std::string_view kCommand = "analytics_track";
constexpr std::string_view kEventArg = "event";
constexpr std::string_view kNameKey = "name";
constexpr std::string_view kPropertiesKey = "properties";

// In the order of EventRecord's alternatives.
constexpr std::array<std::string_view, 10> kEventNames{
    "app_started",    "screen_viewed",      "action_clicked", "scan_started",     "scan_finished",
    "scan_cancelled", "scan_still_running", "app_closed",     "cleanup_finished", "exception"};
// Compares the counts only: two names swapped in the table would still compile, and both events
// would then be read and written under the wrong name.
static_assert(kEventNames.size() == std::variant_size_v<EventRecord>);

// The tables below are indexed by the enumerator's numeric value, so a name's place must match the
// enumerator's place in event.h: Screen::Results is 2, and entry 2 here is "results".
constexpr std::array<std::string_view, 4> kScreenNames{"start", "scanning", "results", "settings"};
constexpr std::array<std::string_view, 2> kActionScreenNames{"start", "results"};
constexpr std::array<std::string_view, 19> kActionNames{
    "select_volume",    "choose_folder",        "start_scan", "new_scan",
    "rescan",           "open_item_menu",       "zoom_in",    "navigate_back",
    "breadcrumb",       "mark_for_deletion",    "unmark",     "exclude",
    "restore_excluded", "show_in_file_manager", "copy_path",  "review_cleanup",
    "confirm_cleanup",  "cancel_cleanup",       "clear_marks"};
constexpr std::array<std::string_view, 3> kActionSourceNames{"chart", "list", "context_menu"};
constexpr std::array<std::string_view, 3> kItemKindNames{"folder", "file", "files"};
constexpr std::array<std::string_view, 2> kScanStatusNames{"success", "failed"};
constexpr std::array<std::string_view, 2> kScanCancelReasonNames{"new_scan", "app_closed"};
constexpr std::array<std::string_view, 3> kCleanupStatusNames{"success", "partial", "failed"};
constexpr std::array<std::string_view, 2> kExceptionSourceNames{"native", "webview"};

// Holds when the last enumerator's value plus one equals the table's length, as for
// Screen::Settings: 3 + 1 == 4. It counts on enumerators that start at 0 without gaps and on being
// given the one declared last, so an appended enumerator needs a new table entry and a new
// argument in its assertion.
template <class E, std::size_t N>
constexpr bool names_all(const std::array<std::string_view, N>&, E last) {
  return static_cast<std::size_t>(last) + 1 == N;
}
static_assert(names_all(kScreenNames, Screen::Settings));
static_assert(names_all(kActionScreenNames, ActionScreen::Results));
static_assert(names_all(kActionNames, Action::ClearMarks));
static_assert(names_all(kActionSourceNames, ActionSource::ContextMenu));
static_assert(names_all(kItemKindNames, ItemKind::Files));
static_assert(names_all(kScanStatusNames, ScanStatus::Failed));
static_assert(names_all(kScanCancelReasonNames, ScanCancelReason::AppClosed));
static_assert(names_all(kCleanupStatusNames, CleanupStatus::Failed));
static_assert(names_all(kExceptionSourceNames, ExceptionSource::Webview));

}  // namespace

namespace record_json {

// An enum named by a table of this file.
template <class E, const auto& Table>
struct TableNames {
  static constexpr std::size_t count = Table.size();
  // at() throws std::out_of_range for a value beyond the table, where operator[] would read past
  // its end.
  static std::string_view name(E value) { return Table.at(static_cast<std::size_t>(value)); }
};

// These stand ahead of the field lists because a specialisation has to be declared before the
// first use that would instantiate it.
template <>
struct EnumNames<Screen> : TableNames<Screen, kScreenNames> {};
template <>
struct EnumNames<ActionScreen> : TableNames<ActionScreen, kActionScreenNames> {};
template <>
struct EnumNames<Action> : TableNames<Action, kActionNames> {};
template <>
struct EnumNames<ActionSource> : TableNames<ActionSource, kActionSourceNames> {};
template <>
struct EnumNames<ItemKind> : TableNames<ItemKind, kItemKindNames> {};
template <>
struct EnumNames<ScanStatus> : TableNames<ScanStatus, kScanStatusNames> {};
template <>
struct EnumNames<ScanCancelReason> : TableNames<ScanCancelReason, kScanCancelReasonNames> {};
template <>
struct EnumNames<CleanupStatus> : TableNames<CleanupStatus, kCleanupStatusNames> {};
template <>
struct EnumNames<ExceptionSource> : TableNames<ExceptionSource, kExceptionSourceNames> {};

// The scan engine's kinds keep their names where the engine spells them; each
// count is the last enumerator's value plus one.
template <>
struct EnumNames<ScanKind> {
  // The names_all assertions do not cover the enums from here on: when an enumerator is added
  // after the one named in a count, the count has to name the new one instead.
  static constexpr std::size_t count = static_cast<std::size_t>(ScanKind::Rescan) + 1;
  static std::string_view name(ScanKind value) { return disk::scan_kind_name(value); }
};
template <>
struct EnumNames<StuckIn> {
  static constexpr std::size_t count = static_cast<std::size_t>(StuckIn::Other) + 1;
  static std::string_view name(StuckIn value) { return disk::stuck_in_name(value); }
};
template <>
struct EnumNames<TargetKind> {
  static constexpr std::size_t count = static_cast<std::size_t>(TargetKind::Unknown) + 1;
  static std::string_view name(TargetKind value) { return api::target_kind_value(value); }
};
template <>
struct EnumNames<DriveKind> {
  static constexpr std::size_t count = static_cast<std::size_t>(DriveKind::Unknown) + 1;
  static std::string_view name(DriveKind value) { return api::drive_kind_value(value); }
};
template <>
struct EnumNames<FileSystemKind> {
  static constexpr std::size_t count = static_cast<std::size_t>(FileSystemKind::Other) + 1;
  static std::string_view name(FileSystemKind value) { return api::file_system_kind_value(value); }
};
template <>
struct EnumNames<ScanFailureReason> {
  static constexpr std::size_t count = static_cast<std::size_t>(ScanFailureReason::Other) + 1;
  static std::string_view name(ScanFailureReason value) {
    return api::scan_failure_reason_value(value);
  }
};

using W = Written;

template <>
struct RecordFields<ScreenProperties> {
  using R = ScreenProperties;
  // The strings in a field list are the JSON keys, and its order is the order in which keys are
  // written and in which the elements of an array-form record are read. Moving an entry or
  // changing its string changes the format; renaming the C++ member alone does not.
  static constexpr std::string_view name = "ScreenProperties";
  static constexpr std::array fields{field<&R::screen>("screen")};
};

template <>
struct RecordFields<ActionProperties> {
  using R = ActionProperties;
  static constexpr std::string_view name = "ActionProperties";
  static constexpr std::array fields{
      field<&R::screen>("screen"),
      field<&R::action>("action"),
      field<&R::source, W::OmittedWhenNone>("source"),
      field<&R::item_kind, W::OmittedWhenNone>("item_kind"),
      field<&R::target_kind, W::OmittedWhenNone>("target_kind"),
  };
};

template <>
struct RecordFields<ScanProperties> {
  using R = ScanProperties;
  static constexpr std::string_view name = "ScanProperties";
  static constexpr std::array fields{field<&R::kind>("kind")};
};

template <>
struct RecordFields<ScanFinishedProperties> {
  using R = ScanFinishedProperties;
  static constexpr std::string_view name = "ScanFinishedProperties";
  // Of the optional fields, scanned_bytes, volume_capacity_bytes and removable are written as null
  // when none and the others are left out. A scan without measurements thus still gives six keys:
  // status, duration_ms, kind and those three.
  static constexpr std::array fields{
      field<&R::status>("status"),
      field<&R::duration_ms>("duration_ms"),
      field<&R::kind>("kind"),
      field<&R::scan_duration_ms, W::OmittedWhenNone>("scan_duration_ms"),
      field<&R::scanned_bytes, W::NullWhenNone>("scanned_bytes"),
      field<&R::volume_capacity_bytes, W::NullWhenNone>("volume_capacity_bytes"),
      field<&R::target_kind, W::OmittedWhenNone>("target_kind"),
      field<&R::drive_kind, W::OmittedWhenNone>("drive_kind"),
      field<&R::removable, W::NullWhenNone>("removable"),
      field<&R::failure_reason, W::OmittedWhenNone>("failure_reason"),
      field<&R::os_error_code, W::OmittedWhenNone>("os_error_code"),
      field<&R::volume_used_bytes, W::OmittedWhenNone>("volume_used_bytes"),
      field<&R::unreadable_count, W::OmittedWhenNone>("unreadable_count"),
      field<&R::tail_ms, W::OmittedWhenNone>("tail_ms"),
      field<&R::timed_out_folders, W::OmittedWhenNone>("timed_out_folders"),
      field<&R::cloud_skipped_folders, W::OmittedWhenNone>("cloud_skipped_folders"),
      field<&R::file_system, W::OmittedWhenNone>("file_system"),
      field<&R::folder_count, W::OmittedWhenNone>("folder_count"),
      field<&R::file_count, W::OmittedWhenNone>("file_count"),
      field<&R::hard_link_count, W::OmittedWhenNone>("hard_link_count"),
      field<&R::standard_listing_count, W::OmittedWhenNone>("standard_listing_count"),
      field<&R::listing_ms, W::OmittedWhenNone>("listing_ms"),
      field<&R::slowest_listing_ms, W::OmittedWhenNone>("slowest_listing_ms"),
      field<&R::largest_folder_entries, W::OmittedWhenNone>("largest_folder_entries"),
      field<&R::scan_threads, W::OmittedWhenNone>("scan_threads"),
  };
};

template <>
struct RecordFields<ScanCancelledProperties> {
  using R = ScanCancelledProperties;
  static constexpr std::string_view name = "ScanCancelledProperties";
  // How a missing value is written belongs to the record, not to the key: scanned_bytes is left
  // out here but null in "scan_finished", so an entry copied from another list may need a
  // different mode.
  static constexpr std::array fields{
      field<&R::reason>("reason"),
      field<&R::kind, W::OmittedWhenNone>("kind"),
      field<&R::duration_ms, W::OmittedWhenNone>("duration_ms"),
      field<&R::scanned_bytes, W::OmittedWhenNone>("scanned_bytes"),
      field<&R::volume_used_bytes, W::OmittedWhenNone>("volume_used_bytes"),
  };
};

template <>
struct RecordFields<ScanStillRunningProperties> {
  using R = ScanStillRunningProperties;
  static constexpr std::string_view name = "ScanStillRunningProperties";
  // The struct is the progress watcher's own under an alias, so a member added there is not
  // written until it is listed here.
  static constexpr std::array fields{
      field<&R::elapsed_min>("elapsed_min"),
      field<&R::scanned_bytes>("scanned_bytes"),
      field<&R::volume_used_bytes, W::NullWhenNone>("volume_used_bytes"),
      field<&R::drive_kind>("drive_kind"),
      field<&R::target_kind>("target_kind"),
      field<&R::kind>("kind"),
      field<&R::stuck_in, W::OmittedWhenNone>("stuck_in"),
      field<&R::stuck_secs, W::OmittedWhenNone>("stuck_secs"),
      field<&R::timed_out_folders, W::OmittedWhenNone>("timed_out_folders"),
      field<&R::cloud_skipped_folders, W::OmittedWhenNone>("cloud_skipped_folders"),
  };
};

template <>
struct RecordFields<AppClosedProperties> {
  using R = AppClosedProperties;
  static constexpr std::string_view name = "AppClosedProperties";
  static constexpr std::array fields{
      field<&R::scan_in_progress>("scan_in_progress"),
      field<&R::session_duration_ms>("session_duration_ms"),
  };
};

template <>
struct RecordFields<CleanupProperties> {
  using R = CleanupProperties;
  static constexpr std::string_view name = "CleanupProperties";
  static constexpr std::array fields{
      field<&R::status>("status"),
      field<&R::moved_count>("moved_count"),
      field<&R::failed_count>("failed_count"),
      field<&R::moved_bytes>("moved_bytes"),
  };
};

template <>
struct RecordFields<ExceptionFrame> {
  using R = ExceptionFrame;
  // Described ahead of ExceptionProperties, whose frames are a vector of this record.
  static constexpr std::string_view name = "ExceptionFrame";
  static constexpr std::array fields{
      field<&R::function>("function"),
      field<&R::file>("file"),
      field<&R::line, W::NullWhenNone>("line"),
  };
};

template <>
struct RecordFields<ExceptionProperties> {
  using R = ExceptionProperties;
  static constexpr std::string_view name = "ExceptionProperties";
  // The order runs across the rows: source, kind, message, frames, handled.
  static constexpr std::array fields{
      field<&R::source>("source"),   field<&R::kind>("kind"),
      field<&R::message>("message"), defaulted_field<&R::frames>("frames"),
      field<&R::handled>("handled"),
  };
};

}  // namespace record_json

namespace {

using framework::Json;

// The names as a vector for read_variant, built once on the first call. The order of kEventNames
// is kept, so the index that read_variant gives back is also the index in EventRecord.
const std::vector<std::string_view>& event_names() {
  static const std::vector<std::string_view> names(kEventNames.begin(), kEventNames.end());
  return names;
}

// Reads the properties of event `I`; `properties` is null when the key is
// absent.
template <std::size_t I>
Result<EventRecord> read_alternative(const Json* properties) {
  using R = std::variant_alternative_t<I, EventRecord>;
  // The branch is settled at compile time, so read_record is not instantiated for AppStarted,
  // which has no field list here. An absent key and null are both accepted, but
  // {"name":"app_started","properties":{}} is refused, since an empty object is not null.
  if constexpr (std::is_same_v<R, AppStarted>) {
    if (properties != nullptr && !properties->is_null()) {
      return std::unexpected(
          record_json::invalid_type(*properties, "unit variant Event::AppStarted"));
    }
    return EventRecord(std::in_place_index<I>);
  } else {
    if (properties == nullptr) return std::unexpected(record_json::missing_field(kPropertiesKey));
    auto record = record_json::read_record<R>(*properties);
    if (!record) return std::unexpected(record.error());
    return EventRecord(std::in_place_index<I>, std::move(*record));
  }
}

// Turns a run-time index into a call of the matching template. kReaders holds one function pointer
// for each alternative, built at compile time, so kind 4 calls read_alternative<4>, which reads
// ScanFinishedProperties. A new alternative gets its reader without a change here. at() throws if
// kind is not below the variant's size.
Result<EventRecord> read_properties(std::size_t kind, const Json* properties) {
  static constexpr auto kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array{&read_alternative<I>...};
  }
  (std::make_index_sequence<std::variant_size_v<EventRecord>>());
  return kReaders.at(kind)(properties);
}

constexpr std::string_view kEventText = "adjacently tagged enum Event";

// Goes through the keys in sorted order, so the fault reported does not depend on the order in
// which they were sent: {"name":"bogus","extra":1} is refused for `extra`, which sorts before
// `name`.
Result<Event> read_event_object(const Json& value) {
  std::optional<std::size_t> kind;
  const Json* properties = nullptr;
  std::optional<EventRecord> record;
  // "name" sorts before "properties": the name is known when the properties
  // are met, unless it is missing.
  for (const auto* entry : record_json::sorted_entries(value)) {
    if (entry->first == kNameKey) {
      auto index = record_json::read_variant(entry->second, event_names(), true, "string or map");
      if (!index) return std::unexpected(index.error());
      kind = *index;
    } else if (entry->first == kPropertiesKey) {
      properties = &entry->second;
      // Without a name there is no telling which record to read. The loop goes on, so an unknown
      // key that sorts later is reported ahead of the missing name.
      if (!kind) continue;
      auto read = read_properties(*kind, properties);
      if (!read) return std::unexpected(read.error());
      record = std::move(*read);
    } else {
      return std::unexpected(
          record_json::invalid_value("key `" + entry->first + "`", "`name` or `properties`"));
    }
  }
  // Tested before the record, so both {} and an object with "properties" alone fail for the
  // missing name.
  if (!kind) return std::unexpected(record_json::missing_field(kNameKey));
  if (!record) {
    // No "properties" key: only "app_started" goes without.
    auto read = read_properties(*kind, properties);
    if (!read) return std::unexpected(read.error());
    record = std::move(*read);
  }
  return Event{std::move(*record)};
}

// The checks follow the order of the elements: ["bogus"] fails for its name and not for its
// length, and a bad record in second place is reported before a surplus third element.
Result<Event> read_event_array(const Json& value) {
  if (value.empty()) return std::unexpected(record_json::invalid_length(0, kEventText));
  auto kind = record_json::read_variant(value[0], event_names(), false, "variant identifier");
  if (!kind) return std::unexpected(kind.error());
  // Unlike the object form, this one needs a second element even for "app_started":
  // ["app_started", null] is read, ["app_started"] is refused.
  if (value.size() < 2) return std::unexpected(record_json::invalid_length(1, kEventText));
  auto record = read_properties(*kind, &value[1]);
  if (!record) return std::unexpected(record.error());
  if (value.size() > 2) {
    return std::unexpected(record_json::invalid_length(value.size(), record_json::kFewerElements));
  }
  return Event{std::move(*record)};
}

}  // namespace

// An event holding CleanupProperties has index 8 and so is "cleanup_finished". The view refers to
// a string literal and stays valid after the event is gone.
std::string_view Event::name() const { return kEventNames.at(record.index()); }

std::string_view exception_source_name(ExceptionSource source) {
  return record_json::EnumNames<ExceptionSource>::name(source);
}

Result<Event> read_event(const Json& value) {
  if (value.is_object()) return read_event_object(value);
  if (value.is_array()) return read_event_array(value);
  return std::unexpected(record_json::invalid_type(value, kEventText));
}

// The two failures leave by different ways: the error of required_arg is returned as it came,
// while a reading error holds just the reason and gets the argument and command names put around
// it here.
Result<Event> read_event_arg(const Json& args) {
  auto value = framework::required_arg<Json>(args, kCommand, kEventArg);
  if (!value) return std::unexpected(value.error());
  auto event = read_event(*value);
  if (!event) {
    return fail(framework::texts::invalid_args(kEventArg, kCommand, event.error().message()),
                Errc::InvalidArgument);
  }
  return event;
}

// The result has the object form that read_event_object takes, including "app_started" without a
// "properties" key.
Json event_to_value(const Event& event) {
  Json out = Json::object();
  out[std::string(kNameKey)] = std::string(event.name());
  std::visit(
      [&](const auto& record) {
        using R = std::remove_cvref_t<decltype(record)>;
        // A plain if would also instantiate write_record for AppStarted. The other alternatives
        // each need a RecordFields specialisation for this call.
        if constexpr (!std::is_same_v<R, AppStarted>) {
          out[std::string(kPropertiesKey)] = record_json::write_record(record);
        }
      },
      event.record);
  return out;
}

}  // namespace tessarine::analytics
