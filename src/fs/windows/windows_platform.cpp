/*
 * Implements the Platform interface by forwarding to the functions in the windows namespace, with
 * empty answers for what has no counterpart here. A walk starts with open_folder without a parent
 * and passes the folder it gets back to folder_facts, list_open_folder, read_open_folder or a
 * further open_folder. These recognise their own folder type by dynamic_cast and use its handle;
 * for another type they fall back or refuse. The one member, top_, is const, so concurrent calls
 * share it without a lock.
 */
#include "fs/windows/windows_platform.h"

#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>
#include <utility>

#include "fs/path.h"

#include "fs/windows/listing.h"
#include "fs/windows/shell.h"
#include "fs/windows/volumes.h"

namespace tessarine::fs {

std::optional<bool> WindowsPlatform::drive_type(const std::string& path) {
  return windows::drive_type_of(path);
}

Result<CappedListing> WindowsPlatform::list_folder_capped(const std::string& path,
                                                          std::size_t limit) {
  return windows::list_folder_capped(path, limit);
}

std::optional<UnixSeconds> WindowsPlatform::last_opened(const std::string&) { return std::nullopt; }

Result<FolderEntry> WindowsPlatform::path_facts(const std::string& path) {
  return windows::path_facts(path);
}

Result<std::vector<FolderEntry>> WindowsPlatform::list_folder(const std::string& path) {
  return windows::list_folder_ntfs(path);
}

ActionResult WindowsPlatform::open_item(const std::string& path_or_url) {
  return windows::open_item(path_or_url);
}

Result<std::vector<Measured>> WindowsPlatform::measure_as_admin(const std::vector<AdminRequest>&) {
  // Reached only when this platform is used without the administrator layer
  // (access::with_admin_measurement), which measures in the elevated child.
  return fail("the administrator measurement is not set up", Errc::InvalidArgument);
}

// Asks the system anew at every call; nothing is cached between calls.
std::vector<Volume> WindowsPlatform::volumes() {
  std::vector<Volume> out = windows::list_volumes();
  windows::sort_volumes(out);
  return out;
}

// Lists every drive again to answer for one, so the figures are current, but a slow drive delays
// the answer about another.
std::optional<VolumeStorage> WindowsPlatform::volume_storage(const std::string& path) {
  return windows::storage_of(path, volumes());
}

Result<FolderEntry> WindowsPlatform::link_facts(const std::string& path) {
  return windows::link_facts(path);
}

Result<std::string> WindowsPlatform::canonicalize(const std::string& path) {
  return windows::canonicalize(path);
}

std::vector<Mount> WindowsPlatform::mounts() { return {}; }

std::optional<std::uint64_t> WindowsPlatform::mounted_volume_used_bytes(const std::string&) {
  return std::nullopt;
}

std::vector<std::string> WindowsPlatform::firmlinks() { return {}; }

std::optional<std::string> WindowsPlatform::app_path_for_bundle(const std::string&) {
  return std::nullopt;
}

ActionResult WindowsPlatform::move_to_recycle_bin(const std::string& path) {
  return windows::move_to_recycle_bin(path);
}

Result<std::shared_ptr<OpenFolder>> WindowsPlatform::open_folder(const OpenFolder* parent,
                                                                 std::string_view name,
                                                                 const FolderEntry* expected) {
  // Without a parent, name is the full path of the walk's top, and top_ decides how a link there
  // is treated. expected is not consulted in this case; it is only passed on for folders below the
  // top.
  if (parent == nullptr) return windows::open_top_folder(std::string(name), top_);
  const auto* held = dynamic_cast<const windows::WindowsOpenFolder*>(parent);
  // A parent of another type has no handle to open under. Opening by path instead could reach a
  // different folder than the one the walk holds, so the answer is that the folder changed.
  if (held == nullptr) return fail(std::string(kFolderChanged), Errc::NotFound);
  return windows::open_folder_in(*held, name, expected);
}

Result<FolderEntry> WindowsPlatform::folder_facts(const OpenFolder& folder) {
  const auto* held = dynamic_cast<const windows::WindowsOpenFolder*>(&folder);
  // Identity is read from the handle, so a folder object without a valid one is left to the base
  // class.
  if (held == nullptr || held->handle == INVALID_HANDLE_VALUE)
    return Platform::folder_facts(folder);
  return windows::open_folder_facts(*held);
}

Result<FolderListing> WindowsPlatform::list_open_folder(const OpenFolder& folder) {
  const auto* open = dynamic_cast<const windows::WindowsOpenFolder*>(&folder);
  // A folder that is not held by handle is listed by its path instead.
  Result<std::vector<FolderEntry>> entries =
      open != nullptr ? windows::list_open_folder(*open) : list_folder(folder.path);
  if (!entries) return fail(std::move(entries.error()));
  return FolderListing{std::move(*entries), {}};
}

Result<void> WindowsPlatform::read_open_folder(const OpenFolder& folder, EntrySink& sink) {
  const auto* open = dynamic_cast<const windows::WindowsOpenFolder*>(&folder);
  // Unlike list_open_folder, which collects the entries in a vector, this hands them to the sink;
  // the base class serves folders of another type.
  if (open == nullptr) return Platform::read_open_folder(folder, sink);
  return windows::read_open_folder(*open, sink);
}

std::vector<std::string> WindowsPlatform::program_folders() {
  std::vector<std::string> folders;
  for (const char* variable : {"APPDATA", "LOCALAPPDATA"}) {
    const char* value = std::getenv(variable);
    // getenv gives null for an unset variable. A relative value is skipped, because it would
    // resolve against the current directory and name a folder unrelated to the user's profile.
    if (value != nullptr && path::is_absolute(value)) {
      folders.push_back(path::join(value, kProgramIdentifier));
    }
  }
  return folders;
}

std::shared_ptr<Platform> make_platform() { return std::make_shared<WindowsPlatform>(); }

// Differs from make_platform only in top_, which matters just where a walk's top is opened by
// path; folders below it are opened through their parent's handle either way.
std::shared_ptr<Platform> make_elevated_platform() {
  return std::make_shared<WindowsPlatform>(windows::TopOpening::AsItIs);
}

}  // namespace tessarine::fs
