/*
 * Sends desktop notifications and launcher progress over the session bus. Both functions obtain a
 * bus reference, build a GVariant message, send it, and release the reference before reporting the
 * outcome as a Result. They share no state of their own.
 */
#include "framework/gtk/dbus_services.h"

#include <gio/gio.h>

#include <memory>

namespace tessarine::framework::gtk {
namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// On success the caller owns one reference to the connection and must unref it.
Result<GDBusConnection*> session_bus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  // Wrapping a null error is fine, as unique_ptr skips the deleter then.
  ErrorPtr error(raw);
  if (bus == nullptr) {
    return fail(std::string("no session bus: ") + (error ? error->message : "unknown error"));
  }
  return bus;
}

}  // namespace

Result<void> send_notification(const std::string& app_name, const std::string& app_id,
                               const std::string& title, const std::string& body) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  gchar* escaped = g_markup_escape_text(body.c_str(), -1);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  // In order: application name, replaced id 0 (a new notification), no icon, title, body, actions,
  // hints, and timeout -1, which leaves the expiry to the server. g_variant_new copies the
  // strings, so the escaped body can be freed next, and it consumes both builders.
  GVariant* params = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(),
                                   escaped, &actions, &hints, -1);
  g_free(escaped);
  GError* raw = nullptr;
  // The call takes over the floating params, so they need no unref. The reply type makes an answer
  // of another shape an error.
  GVariant* reply = g_dbus_connection_call_sync(
      *bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  ErrorPtr error(raw);
  g_object_unref(*bus);
  if (reply == nullptr) {
    // Removes the D-Bus error name GDBus puts before the message, leaving readable text.
    if (error) g_dbus_error_strip_remote_error(error.get());
    return fail(error ? error->message : "the notification was not delivered");
  }
  g_variant_unref(reply);
  return {};
}

Result<void> emit_launcher_progress(const std::string& app_id, const ProgressState& state) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  const bool visible = state.status != ProgressState::Status::None;
  // A percentage becomes a fraction: 45 gives 0.45, and a missing value gives 0.
  const double progress = static_cast<double>(state.progress.value_or(0)) / 100.0;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(progress));
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(visible));
  g_variant_builder_add(&props, "{sv}", "urgent",
                        g_variant_new_boolean(state.status == ProgressState::Status::Error));
  const std::string uri = "application://" + app_id + ".desktop";
  GError* raw = nullptr;
  // The null destination broadcasts the signal to whoever listens.
  gboolean ok = g_dbus_connection_emit_signal(*bus, nullptr, "/com/tessarine/LauncherEntry",
                                              "com.canonical.Unity.LauncherEntry", "Update",
                                              g_variant_new("(sa{sv})", uri.c_str(), &props), &raw);
  ErrorPtr error(raw);
  // Emitting only queues the message; the flush pushes it out before the reference is dropped. The
  // flush result is ignored, so success means queued, not received.
  if (ok) g_dbus_connection_flush_sync(*bus, nullptr, nullptr);
  g_object_unref(*bus);
  if (!ok) return fail(error ? error->message : "couldn't set the taskbar progress");
  return {};
}

}  // namespace tessarine::framework::gtk
