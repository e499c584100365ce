#include "fs/posix/recycle_bin.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "fs/path.h"

namespace tessarine::fs::posix {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
std::optional<std::string> user_data_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && path::is_absolute(data_home)) return std::string(data_home);
  const std::optional<std::string> home = home_folder();
  if (!home) return std::nullopt;
  return path::join(*home, ".local/share");
}

// The mount point of the file system that holds `p`: the last folder on the
// way up from `p` that is still on its device (by the path's text, so the
// answer is spelt as `p` is).
std::optional<std::string> top_folder(const std::string& p) {
  struct stat facts {};
  if (p.find('\0') != std::string::npos || ::stat(p.c_str(), &facts) != 0) return std::nullopt;
  const std::vector<std::string_view> parts = path::components(p);
  std::size_t kept = parts.size();
  while (kept > 1) {
    const std::string parent = path::join_components(std::span(parts).first(kept - 1));
    struct stat above {};
    if (::stat(parent.c_str(), &above) != 0 || above.st_dev != facts.st_dev) break;
    --kept;
  }
  return path::join_components(std::span(parts).first(kept));
}

}  // namespace

std::vector<std::string> trash_folders(const std::string& p) {
  std::vector<std::string> folders;
  if (const std::optional<std::string> data = user_data_folder()) {
    folders.push_back(path::join(*data, "Trash"));
  }
  if (const std::optional<std::string> top = top_folder(p)) {
    const std::string uid = std::to_string(::getuid());
    folders.push_back(path::join(path::join(*top, ".Trash"), uid));
    folders.push_back(path::join(*top, ".Trash-" + uid));
  }
  return folders;
}

ActionResult move_to_trash(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected("file name contained an unexpected NUL byte");
  }
  // GLib's local trash renames within the item's file system and refuses
  // (G_IO_ERROR_NOT_SUPPORTED) rather than copy across file systems.
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  const gboolean trashed = g_file_trash(file.get(), nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (trashed) return {};
  return std::unexpected(error ? std::string(error->message)
                               : "couldn't move " + tessarine::quoted(path) + " to the Trash");
}

}  // namespace tessarine::fs::posix
