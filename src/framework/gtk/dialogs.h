#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/backend.h"

// The message and file dialogs of the GTK backend. Main thread only; neither
// call blocks: the answer comes through `done`, once.
namespace tessarine::framework::gtk {

// A modal message with one button over `parent` (null: no parent); `done`
// runs when the button is pressed or the dialog is closed.
void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options,
                         std::function<void()> done);

// The system's file chooser for files or a folder; `done` gets the chosen
// paths, or none when the user cancelled.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done);

}  // namespace tessarine::framework::gtk
