#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/candidates.h"
#include "ai/records.h"
#include "api/drive_info.h"
#include "api/snapshot.h"
#include "fs/platform.h"

// The records that describe items to the AI backend on the review road: one
// ItemRecord per chosen item, with the suggestion the reply may carry and
// the two anonymised faces sent in the rank and the review request. Records
// hold no full local path: a location (location.h), a kind, a size, an age
// bucket, the largest children by name and the setting of the drive.
//
// Every record has two JSON forms. The value form (nlohmann::json, whose
// objects keep their members sorted by key) goes into request bodies. The
// text form is compact JSON text in the declared member order below, hashed
// into keys; its bytes never vary. In both, `known_type` is null when absent
// while `managed_by` and `opened` are left out; `network` and `removable` are
// null when absent.
namespace tessarine::ai {

// What `platform` says in every record: the system this build runs on.
#ifdef _WIN32
inline constexpr std::string_view kEnvironmentPlatform = "windows";
#else
inline constexpr std::string_view kEnvironmentPlatform = "linux";
#endif

// At most this many records come out of collect_item_records.
inline constexpr std::size_t kMaxItemRecords = 80;
// A review record lists at most this many children.
inline constexpr std::size_t kMaxLargestChildren = 8;

// The drive that holds the items. When `network` is true, kind is Unknown
// and `removable` none.
struct Drive {
  api::DriveKind kind = api::DriveKind::Unknown;
  std::optional<bool> network;    // none: its type cannot be told
  std::optional<bool> removable;  // none: not known

  friend bool operator==(const Drive&, const Drive&) = default;
};

// Members: platform, drive.
struct Environment {
  std::string platform{kEnvironmentPlatform};
  Drive drive;

  friend bool operator==(const Environment&, const Environment&) = default;
};

// One item of the rank request. Members in this order: environment, i,
// location, size, kind, vcs, known_type, managed_by, opened.
struct MetadataItem {
  Environment environment;
  std::uint64_t i = 0;
  std::string location;  // describe_location of the item's path
  std::uint64_t size = 0;
  std::string kind;                       // "file" or "folder"
  bool vcs = false;                       // lies in or holds a version-controlled folder
  std::optional<std::string> known_type;  // the item's rule id
  std::optional<std::string> managed_by;  // "Steam" for a game of a Steam library
  std::optional<std::string> opened;      // last-opened age bucket

  friend bool operator==(const MetadataItem&, const MetadataItem&) = default;
};

// Members: name, size, kind.
struct LargestChild {
  std::string name;  // record_child_name: placeholders, cleaned, at most 80 characters
  std::uint64_t size = 0;
  std::string kind;  // "file" or "folder"

  friend bool operator==(const LargestChild&, const LargestChild&) = default;
};

// One item of the review request: the MetadataItem's members, then
// largest_children (the first eight children in snapshot order), other_bytes
// (size minus theirs, at least 0) and other_file_count (folded small files).
struct ReviewMetadataItem : MetadataItem {
  std::vector<LargestChild> largest_children;
  std::uint64_t other_bytes = 0;
  std::uint64_t other_file_count = 0;

  friend bool operator==(const ReviewMetadataItem&, const ReviewMetadataItem&) = default;
};

// The three faces of one item; all carry the same `i`.
struct ItemRecord {
  InsightItem item;
  MetadataItem rank;
  ReviewMetadataItem review;

  friend bool operator==(const ItemRecord&, const ItemRecord&) = default;
};

// Text forms (compact, declared order), appended to `out`.
void write_environment(std::string& out, const Environment& environment);
void write_metadata_item(std::string& out, const MetadataItem& item);
void write_review_metadata_item(std::string& out, const ReviewMetadataItem& item);

// Value forms.
[[nodiscard]] nlohmann::json environment_to_value(const Environment& environment);
[[nodiscard]] nlohmann::json metadata_item_to_value(const MetadataItem& item);
[[nodiscard]] nlohmann::json review_metadata_item_to_value(const ReviewMetadataItem& item);

// The last-opened age bucket for a time `opened` and the time `now`, both in
// seconds since the Unix epoch: below 31 days "within_month", below 183 days
// "1_6_months", below 366 days "6_12_months", else "over_a_year"; none
// without a time or for a time later than `now`.
[[nodiscard]] std::optional<std::string> opened_bucket(std::optional<fs::UnixSeconds> opened,
                                                       std::uint64_t now);

// The records of a review: the candidates (from collect_candidates, taken
// over) that lie under the home folder, and the items under home that only
// size picks (files of 1 GiB, or 100 MiB in Downloads; folders of 5 GiB that
// no child folder holds nine tenths of), plus the game folders of Steam
// libraries anywhere. Nothing inside a candidate, nothing with unreadable
// entries, nothing excluded, nothing the safety rules refuse unless an
// application manages it. At most kMaxItemRecords, those with a rule first,
// then listed by size descending and path ascending and numbered from 0.
// Every environment is {kEnvironmentPlatform, {Unknown, none, none}}; the
// caller sets the drives. `now` is the current time in seconds since the
// Unix epoch (0 when the clock is before 1970), for the age buckets.
[[nodiscard]] std::vector<ItemRecord> collect_item_records(const api::TreeNode& root,
                                                           const InsightsScope& scope,
                                                           std::vector<InsightItem> candidates,
                                                           std::uint64_t now);

}  // namespace tessarine::ai
