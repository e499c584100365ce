#pragma once

#include "framework/app.h"

// The commands that act on one item for the user. Each runs as a task on a
// runtime worker.
namespace tessarine::lib {

// api, path -> null once the item's handler has been started (not waited
// for), or the launch error's text. Accepts an absolute path (a folder is
// opened, a file shown in its folder) or an https: or mailto: address;
// anything else is refused and nothing is opened.
void open_path(const framework::Invoke& invoke);

// api, path -> {"can_preview": false, "managed_by": "Steam" or null} for a
// current item of the scanned tree, else "preview_unavailable".
void item_actions(const framework::Invoke& invoke);
// api, path -> null once the library of the application that manages the
// item has been started; "preview_unavailable", "managed_unavailable" or the
// launch error's text.
void open_managed(const framework::Invoke& invoke);
// api, app (the application's name) -> null once the application's fixed
// link or its installed location has been opened; "managed_unavailable" or
// the launch error's text.
void open_remover(const framework::Invoke& invoke);
// app, api, path -> always "preview_unavailable": no item can be previewed
// here. Opens nothing.
void preview_path(const framework::Invoke& invoke);

}  // namespace tessarine::lib
