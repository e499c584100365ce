#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/drive_info.h"
#include "api/progress_watcher.h"
#include "api/tree_reply.h"
#include "base/error.h"
#include "disk/kinds.h"
#include "framework/json.h"

// The typed analytics events: every event name with its property record, the
// enums of those records, the strict reader of an event sent by the page, and
// the writer of an event as the analytics service's JSON.
//
// Enums are carried in JSON as their names (listed per enum, in declaration
// order). Sizes are bytes, *_ms fields milliseconds. Fields that are none are
// std::nullopt; the comment after a field says how it is written when none:
// "omitted" (key left out) or "null" (key written with null).
namespace tessarine::analytics {

using api::DriveKind;
using api::FileSystemKind;
using api::ScanFailureReason;
using api::TargetKind;
using disk::ScanKind;
using disk::StuckIn;

// "start", "scanning", "results", "settings".
enum class Screen : std::uint8_t { Start, Scanning, Results, Settings };

struct ScreenProperties {
  Screen screen = Screen::Start;
  friend bool operator==(const ScreenProperties&, const ScreenProperties&) = default;
};

// "start", "results".
enum class ActionScreen : std::uint8_t { Start, Results };

// "select_volume", "choose_folder", "start_scan", "new_scan", "rescan",
// "open_item_menu", "zoom_in", "navigate_back", "breadcrumb",
// "mark_for_deletion", "unmark", "exclude", "restore_excluded",
// "show_in_file_manager", "copy_path", "review_cleanup", "confirm_cleanup",
// "cancel_cleanup", "clear_marks".
enum class Action : std::uint8_t {
  SelectVolume,
  ChooseFolder,
  StartScan,
  NewScan,
  Rescan,
  OpenItemMenu,
  ZoomIn,
  NavigateBack,
  Breadcrumb,
  MarkForDeletion,
  Unmark,
  Exclude,
  RestoreExcluded,
  ShowInFileManager,
  CopyPath,
  ReviewCleanup,
  ConfirmCleanup,
  CancelCleanup,
  ClearMarks
};

// "chart", "list", "context_menu".
enum class ActionSource : std::uint8_t { Chart, List, ContextMenu };

// "folder", "file", "files".
enum class ItemKind : std::uint8_t { Folder, File, Files };

struct ActionProperties {
  ActionScreen screen = ActionScreen::Start;
  Action action = Action::SelectVolume;
  std::optional<ActionSource> source{};     // omitted
  std::optional<ItemKind> item_kind{};      // omitted
  std::optional<TargetKind> target_kind{};  // omitted
  friend bool operator==(const ActionProperties&, const ActionProperties&) = default;
};

// "scan_started".
struct ScanProperties {
  ScanKind kind = ScanKind::Initial;
  friend bool operator==(const ScanProperties&, const ScanProperties&) = default;
};

// "success", "failed".
enum class ScanStatus : std::uint8_t { Success, Failed };

// "scan_finished": the outcome as the page saw it, and the tree reply's
// measurements copied key for key.
struct ScanFinishedProperties {
  ScanStatus status = ScanStatus::Success;
  std::uint64_t duration_ms = 0;
  ScanKind kind = ScanKind::Initial;
  std::optional<std::uint64_t> scan_duration_ms{};       // omitted
  std::optional<std::uint64_t> scanned_bytes{};          // null
  std::optional<std::uint64_t> volume_capacity_bytes{};  // null
  std::optional<TargetKind> target_kind{};               // omitted
  std::optional<DriveKind> drive_kind{};                 // omitted
  std::optional<bool> removable{};                       // null
  std::optional<ScanFailureReason> failure_reason{};     // omitted
  std::optional<std::int32_t> os_error_code{};           // omitted
  std::optional<std::uint64_t> volume_used_bytes{};      // omitted from here on
  std::optional<std::uint64_t> unreadable_count{};
  std::optional<std::uint64_t> tail_ms{};
  std::optional<std::uint64_t> timed_out_folders{};
  std::optional<std::uint64_t> cloud_skipped_folders{};
  std::optional<FileSystemKind> file_system{};
  std::optional<std::uint64_t> folder_count{};
  std::optional<std::uint64_t> file_count{};
  std::optional<std::uint64_t> hard_link_count{};
  std::optional<std::uint64_t> standard_listing_count{};
  std::optional<std::uint64_t> listing_ms{};
  std::optional<std::uint64_t> slowest_listing_ms{};
  std::optional<std::uint64_t> largest_folder_entries{};
  std::optional<std::uint64_t> scan_threads{};
  friend bool operator==(const ScanFinishedProperties&, const ScanFinishedProperties&) = default;
};

// "scan_still_running": the progress watcher's milestone record. Written in
// the order elapsed_min, scanned_bytes, volume_used_bytes (null), drive_kind,
// target_kind, kind, stuck_in, stuck_secs, timed_out_folders,
// cloud_skipped_folders (the last four omitted when none).
using ScanStillRunningProperties = api::StillRunningRecord;

// "new_scan", "app_closed".
enum class ScanCancelReason : std::uint8_t { NewScan, AppClosed };

struct ScanCancelledProperties {
  ScanCancelReason reason = ScanCancelReason::NewScan;
  std::optional<ScanKind> kind{};                    // omitted
  std::optional<std::uint64_t> duration_ms{};        // omitted
  std::optional<std::uint64_t> scanned_bytes{};      // omitted
  std::optional<std::uint64_t> volume_used_bytes{};  // omitted
  friend bool operator==(const ScanCancelledProperties&, const ScanCancelledProperties&) = default;
};

struct AppClosedProperties {
  bool scan_in_progress = false;
  std::uint64_t session_duration_ms = 0;  // since the analytics state was made
  friend bool operator==(const AppClosedProperties&, const AppClosedProperties&) = default;
};

// "success", "partial", "failed".
enum class CleanupStatus : std::uint8_t { Success, Partial, Failed };

// "cleanup_finished": one move of marked items to the trash.
struct CleanupProperties {
  CleanupStatus status = CleanupStatus::Success;
  std::uint64_t moved_count = 0;
  std::uint64_t failed_count = 0;
  std::uint64_t moved_bytes = 0;
  friend bool operator==(const CleanupProperties&, const CleanupProperties&) = default;
};

// Where an exception report comes from: "native" (a fault of this program's
// own code), "webview" (a script error of the page).
enum class ExceptionSource : std::uint8_t { Native, Webview };

// One stack frame of an exception report.
struct ExceptionFrame {
  std::string function{};
  std::string file{};
  std::optional<std::uint32_t> line{};  // null
  friend bool operator==(const ExceptionFrame&, const ExceptionFrame&) = default;
};

// "exception": one error report. Texts are unbounded here; they are limited
// when the report is queued.
struct ExceptionProperties {
  ExceptionSource source = ExceptionSource::Native;
  std::string kind{};
  std::string message{};
  std::vector<ExceptionFrame> frames{};  // innermost first; absent on reading: empty
  bool handled = false;
  friend bool operator==(const ExceptionProperties&, const ExceptionProperties&) = default;
};

// "app_started", which carries no record.
struct AppStarted {
  friend bool operator==(const AppStarted&, const AppStarted&) = default;
};

// The property records in the order of the event names: "app_started",
// "screen_viewed", "action_clicked", "scan_started", "scan_finished",
// "scan_cancelled", "scan_still_running", "app_closed", "cleanup_finished",
// "exception".
using EventRecord =
    std::variant<AppStarted, ScreenProperties, ActionProperties, ScanProperties,
                 ScanFinishedProperties, ScanCancelledProperties, ScanStillRunningProperties,
                 AppClosedProperties, CleanupProperties, ExceptionProperties>;

// One analytics event: its record decides its name. A plain value that owns
// its record; moved whole to enqueue_event.
struct Event {
  EventRecord record;

  [[nodiscard]] std::string_view name() const;
  friend bool operator==(const Event&, const Event&) = default;
};

// "native" or "webview".
[[nodiscard]] std::string_view exception_source_name(ExceptionSource source);

// Reads an event from the page's JSON: {"name": ..., "properties": ...} or
// [name, properties], each record as an object or an array of its fields.
// Fails with the reading error (a serde-style message that names the fault and
// what was expected); nothing is kept of a refused event.
[[nodiscard]] Result<Event> read_event(const framework::Json& value);

// The argument reader of the command analytics_track: reads the argument
// `event` of the invoke's arguments. On failure the error (Errc::
// InvalidArgument) is the framework's "invalid args `event` for command
// `analytics_track`: <reason>" text, the reason being the reading error or
// the framework's missing-key text; the command rejects the invoke with it.
[[nodiscard]] Result<Event> read_event_arg(const framework::Json& args);

// The event as the analytics service's JSON: {"name": <name>, "properties":
// <record>} with the record's keys in declaration order, or {"name":
// "app_started"} alone. Never fails.
[[nodiscard]] framework::Json event_to_value(const Event& event);

}  // namespace tessarine::analytics
