#include "fs/posix/open_item.h"

#include <gio/gdesktopappinfo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "fs/path.h"
#include "fs/posix/fd.h"

namespace tessarine::fs::posix {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::fs";

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";
// The content type of folders, whose default handler is the file manager.
constexpr const char* kFolderType = "inode/directory";
// A file manager that has to be started first may take a moment to answer.
constexpr int kShowItemsTimeoutMs = 10'000;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

struct GFreeChars {
  void operator()(gchar* text) const { g_free(text); }
};
using CharsPtr = std::unique_ptr<gchar, GFreeChars>;

std::string no_such_path(const std::string& path) {
  return "no such path " + tessarine::quoted(path);
}

std::expected<std::string, std::string> file_uri(const std::string& path) {
  GError* raw = nullptr;
  CharsPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  ErrorPtr error(raw);
  if (!uri) return std::unexpected(error ? std::string(error->message) : no_such_path(path));
  return std::string(uri.get());
}

// Whether `path` is a folder, decided on a descriptor opened without
// following a final link (so a folder swapped for a file at that moment is
// a file); a link is followed once, by resolving it, and its target opened
// the same way.
bool is_folder(const std::string& path, const struct stat& link) {
  std::string opened = path;
  if (S_ISLNK(link.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;
    opened = real.get();
  }
  Fd folder(::open(opened.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat facts {};
  return folder.valid() && ::fstat(folder.get(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::expected<OpenAction, std::string> path_action(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::unexpected(no_such_path(path));
    return std::unexpected(errno_error(err, tessarine::quoted(path)).chain());
  }
  const bool folder = is_folder(path, link);
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  if (folder) return OpenAction{OpenKind::OpenFolder, *uri, {}};
  auto folder_uri = file_uri(std::filesystem::path(path).parent_path().string());
  if (!folder_uri) return std::unexpected(folder_uri.error());
  return OpenAction{OpenKind::ShowFile, *uri, *folder_uri};
}

ActionResult launch_default(const std::string& uri) {
  GError* raw = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (launched) return {};
  return std::unexpected(error ? std::string(error->message)
                               : "no application opens " + tessarine::quoted(uri));
}

// Starts the file manager (the default handler of folders) for `uri`. The
// handler is chosen by the kind the path was found to be, never by what is
// at the path when it is started: what stands there then is only ever shown
// by the file manager.
ActionResult launch_file_manager(const std::string& uri) {
  std::unique_ptr<GAppInfo, GObjectUnref> app(
      g_app_info_get_default_for_type(kFolderType, FALSE));
  if (!app) return std::unexpected(std::string(kNoFileManager));
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  GError* raw = nullptr;
  const gboolean launched = g_app_info_launch_uris(app.get(), &uris, nullptr, &raw);
  ErrorPtr error(raw);
  if (launched) return {};
  return std::unexpected(error ? std::string(error->message)
                               : "the file manager did not start for " + tessarine::quoted(uri));
}

std::expected<ConnectionPtr, std::string> connect(const std::string& bus_address) {
  GError* raw = nullptr;
  GDBusConnection* connection =
      bus_address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw)
          : g_dbus_connection_new_for_address_sync(
                bus_address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw);
  ErrorPtr error(raw);
  if (!connection) {
    return std::unexpected(error ? std::string(error->message) : "no message bus");
  }
  return ConnectionPtr(connection);
}

}  // namespace

std::expected<OpenAction, std::string> open_action_for(const std::string& path_or_url) {
  if (path_or_url.find('\0') != std::string::npos) {
    return std::unexpected(no_such_path(path_or_url));
  }
  // In its one spelling: "a/" is a, never what a link named a points to.
  if (path_or_url.starts_with('/')) return path_action(path::normalized(path_or_url));
  CharsPtr scheme(g_uri_parse_scheme(path_or_url.c_str()));
  if (!scheme) return std::unexpected(no_such_path(path_or_url));
  // A file: address would hand a file to its handler, which may run it;
  // files are opened by path so that they are only ever shown.
  if (std::string_view(scheme.get()) == "file") {
    return std::unexpected("file addresses are not opened, only paths: " +
                           tessarine::quoted(path_or_url));
  }
  return OpenAction{OpenKind::OpenAddress, path_or_url, {}};
}

ActionResult show_items(const std::string& bus_address, const std::string& file_uri) {
  auto connection = connect(bus_address);
  if (!connection) return std::unexpected(connection.error());
  const gchar* uris[] = {file_uri.c_str(), nullptr};
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection->get(), kFileManagerName, kFileManagerPath, kFileManagerInterface, "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
      nullptr, &raw);
  ErrorPtr error(raw);
  if (!reply) return std::unexpected(error ? std::string(error->message) : "no reply");
  g_variant_unref(reply);
  return {};
}

ActionResult carry_out(const OpenAction& action) {
  switch (action.kind) {
    case OpenKind::OpenFolder:
      return launch_file_manager(action.uri);
    case OpenKind::OpenAddress:
      return launch_default(action.uri);
    case OpenKind::ShowFile: {
      auto shown = show_items({}, action.uri);
      if (shown) return {};
      log::info(kLogTarget, "no file manager showed the file; opening its folder",
                {{"uri", action.uri}, {"reason", shown.error()}});
      return launch_file_manager(action.folder_uri);
    }
  }
  return std::unexpected(std::string("unknown open action"));
}

ActionResult open_item(const std::string& path_or_url) {
  auto action = open_action_for(path_or_url);
  if (!action) return std::unexpected(action.error());
  return carry_out(*action);
}

ActionResult open_notification_settings() {
  for (const char* id : kNotificationSettingsEntries) {
    GDesktopAppInfo* info = g_desktop_app_info_new(id);
    if (info == nullptr) continue;
    GError* raw = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &raw);
    ErrorPtr error(raw);
    g_object_unref(info);
    if (launched) return {};
    return std::unexpected(error ? std::string(error->message)
                                 : std::string("couldn't start ") + id);
  }
  return std::unexpected(std::string(kNoNotificationSettings));
}

}  // namespace tessarine::fs::posix
