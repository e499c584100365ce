#pragma once

#include <expected>
#include <string>

#include "fs/platform.h"

// Opening a path or an address for the user: a folder in the file manager, a
// file shown selected in its folder (never run, never opened by its
// handler), an address by the application registered for its scheme. No
// shell and no command line are involved; the application is started and not
// waited for.
namespace tessarine::fs::posix {

enum class OpenKind {
  OpenFolder,   // `uri` is the folder's file:// URI
  ShowFile,     // `uri` is the file's file:// URI, `folder_uri` its folder's
  OpenAddress,  // `uri` is the address as given
};

struct OpenAction {
  OpenKind kind = OpenKind::OpenFolder;
  std::string uri;
  std::string folder_uri;

  bool operator==(const OpenAction&) const = default;
};

// What opening `path_or_url` does, or why it is refused: an absolute path
// that exists (a folder is one when it opens as a folder without following a
// link; a link to a folder opens the folder, any other link is shown in its
// own folder), or an address with a scheme other than file:. Reads only the
// file system's facts about the path.
[[nodiscard]] std::expected<OpenAction, std::string> open_action_for(
    const std::string& path_or_url);

// Asks the file manager on the message bus at `bus_address` (the session bus
// when empty) to show the file at `file_uri` selected in its folder. Fails
// with the bus's message when no file manager answers.
[[nodiscard]] ActionResult show_items(const std::string& bus_address, const std::string& file_uri);

// Answered when no application handles folders.
inline constexpr const char* kNoFileManager = "no file manager is installed";

// Carries the action out: a folder, and the folder of a file that no file
// manager on the session bus shows, go to the default handler of folders
// (inode/directory), whatever stands at the path when it starts; an address
// goes to its scheme's handler. Fails with the launch error's message.
[[nodiscard]] ActionResult carry_out(const OpenAction& action);

// open_action_for, then carry_out.
[[nodiscard]] ActionResult open_item(const std::string& path_or_url);

// The desktop entries of the notification settings that desktops install
// (GNOME, KDE Plasma, Xfce), in the order tried.
inline constexpr const char* kNotificationSettingsEntries[] = {"gnome-notifications-panel.desktop",
                                                               "kcm_notifications.desktop",
                                                               "xfce4-notifyd-config.desktop"};
// Answered when none of them is installed.
inline constexpr const char* kNoNotificationSettings =
    "no notification settings are known on this desktop";

// Starts the first of kNotificationSettingsEntries that is installed (by its
// desktop entry, with no arguments; not waited for). Fails with
// kNoNotificationSettings, or with the launch error's message.
[[nodiscard]] ActionResult open_notification_settings();

}  // namespace tessarine::fs::posix
