#include "fs/posix/recycle_bin.h"

#include <gio/gio.h>

#include <memory>

#include "base/error.h"

namespace tessarine::fs::posix {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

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
