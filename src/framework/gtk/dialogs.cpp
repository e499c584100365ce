/*
 * Shows GTK message and file-open dialogs without blocking. Each function moves the caller's
 * callback to the heap, connects it to the "response" signal and returns once the dialog is shown;
 * the callback runs later from the GTK main loop. The two differ in cleanup: the message dialog
 * ties the callback to the signal closure, the file chooser frees everything in its response
 * handler.
 */
#include "framework/gtk/dialogs.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace tessarine::framework::gtk {

void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options,
                         std::function<void()> done) {
  GtkMessageType type = options.kind == MessageDialogOptions::Kind::Error     ? GTK_MESSAGE_ERROR
                        : options.kind == MessageDialogOptions::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                              : GTK_MESSAGE_INFO;
  // The text goes in through "%s" because this parameter is a printf format; a percent sign in the
  // message would otherwise be read as a conversion. No stock buttons are requested, since the
  // next call adds one with its own label.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", options.message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog),
                        options.ok_label.empty() ? "_OK" : options.ok_label.c_str(),
                        GTK_RESPONSE_OK);
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  auto* callback = new std::function<void()>(std::move(done));
  // The closure's destroy notify owns the callback, so it is freed even when the dialog goes away
  // with its parent and no response comes.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
        // The response code is not looked at, so closing the window also runs the callback.
        // Replacing it with an empty function afterwards keeps it to one run and releases its
        // captures early.
        auto* cb = static_cast<std::function<void()>*>(data);
        (*cb)();
        *cb = [] {};
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      callback, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags{});
  gtk_widget_show_all(dialog);
}

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  // A native chooser is not a widget and no parent owns it; the reference created here is released
  // in the response handler. Null button labels select the GTK defaults.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  if (options.default_path) {
    std::error_code ec;
    // The error_code overload returns false for a missing or unreadable path instead of throwing,
    // so such a default path, or one naming a file, is skipped.
    if (std::filesystem::is_directory(*options.default_path, ec)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path->c_str());
    }
  }
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  auto* callback = new Done(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                     auto* cb = static_cast<Done*>(data);
                     // Stays nullopt on any response other than accept, so the callback can tell a
                     // cancelled dialog from a list.
                     std::optional<std::vector<std::string>> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       paths.emplace();
                       // The list and each filename belong to the caller: names are copied and
                       // freed one by one, then the list nodes.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         paths->emplace_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     (*cb)(std::move(paths));
                     // Only after the callback has returned, as it is still executing until then.
                     delete cb;
                     g_object_unref(d);
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace tessarine::framework::gtk
