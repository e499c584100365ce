#pragma once

#include "fs/platform.h"
#include "fs/windows/listing.h"

namespace tessarine::fs {

// The Windows platform, over the Win32 API. Listings read a folder's
// directory-information records on its handle (the class chosen once per
// volume) and fall back to the standard enumeration;
// path facts, volumes, the Recycle Bin and opening items are in the files of
// this folder. Operations that serve other systems answer empty or none.
// measure_as_admin is supplied by the administrator layer, which wraps this
// platform (as on Linux); the primitives it needs are in elevation.h.
//
// Holds no state; every operation may run on many threads at once. Errors
// carry the system's message and code.
class WindowsPlatform final : public Platform {
 public:
  // How a walk's top is opened by its path: following links (the user's
  // scans), or as it is, a reparse point refused (the elevated measurement).
  explicit WindowsPlatform(windows::TopOpening top = windows::TopOpening::FollowingLinks)
      : top_(top) {}

  std::optional<bool> drive_type(const std::string& path) override;
  Result<CappedListing> list_folder_capped(const std::string& path, std::size_t limit) override;
  std::optional<UnixSeconds> last_opened(const std::string& path) override;
  Result<FolderEntry> path_facts(const std::string& path) override;
  Result<std::vector<FolderEntry>> list_folder(const std::string& path) override;
  ActionResult open_item(const std::string& path_or_url) override;
  Result<std::vector<Measured>> measure_as_admin(const std::vector<AdminRequest>& folders) override;
  std::vector<Volume> volumes() override;
  std::optional<VolumeStorage> volume_storage(const std::string& path) override;
  Result<FolderEntry> link_facts(const std::string& path) override;
  Result<std::string> canonicalize(const std::string& path) override;
  std::vector<Mount> mounts() override;
  std::optional<std::uint64_t> mounted_volume_used_bytes(const std::string& mount_path) override;
  std::vector<std::string> firmlinks() override;
  std::optional<std::string> app_path_for_bundle(const std::string& bundle_id) override;
  ActionResult move_to_recycle_bin(const std::string& path) override;
  // kProgramIdentifier in %APPDATA% and %LOCALAPPDATA% (those that are set
  // to absolute paths).
  std::vector<std::string> program_folders() override;
  // The directory records a listing reads hold no link count.
  bool reports_link_counts() override { return false; }

  // Folders are held open: the top's volume facts are read once and shared
  // by every folder below it, each folder below the top is opened relative
  // to its parent's handle (windows::open_folder_in), never by its path, and
  // each is listed on its own handle.
  Result<std::shared_ptr<OpenFolder>> open_folder(const OpenFolder* parent, std::string_view name,
                                                  const FolderEntry* expected) override;
  // A folder held open: its identity read on its handle
  // (windows::open_folder_facts), so a scan records the folder it listed and
  // the elevated measurement can tell it again.
  Result<FolderEntry> folder_facts(const OpenFolder& folder) override;
  Result<FolderListing> list_open_folder(const OpenFolder& folder) override;
  Result<void> read_open_folder(const OpenFolder& folder, EntrySink& sink) override;

 private:
  const windows::TopOpening top_;
};

}  // namespace tessarine::fs
