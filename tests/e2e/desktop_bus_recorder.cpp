// A stand-in for the desktop on the session bus, for the end-to-end tests: it
// serves org.freedesktop.Notifications and listens to the launcher entries'
// progress signal (com.canonical.Unity.LauncherEntry.Update), and writes one
// JSON line per call or signal to standard output:
//   {"ready": true}                                   once the name is owned
//   {"notify": {"app", "summary", "body"}}            each notification
//   {"launcher": {"uri", "progress", "visible"}}      each progress signal
// (progress is null when the signal carries none). Runs until killed.

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "support/notifications_interface.h"

namespace {

void print(const nlohmann::json& line) {
  std::fputs((line.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_notify(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const gchar *app, *icon, *summary, *body;
  guint32 replaces;
  gint32 timeout;
  GVariant* actions;
  GVariant* hints;
  g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                &hints, &timeout);
  print({{"notify", {{"app", app}, {"summary", summary}, {"body", body}}}});
  g_variant_unref(actions);
  g_variant_unref(hints);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
}

void on_launcher(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* params, gpointer) {
  const gchar* uri;
  GVariant* props;
  g_variant_get(params, "(&s@a{sv})", &uri, &props);
  nlohmann::json update = {{"uri", uri}, {"progress", nullptr}, {"visible", false}};
  double progress = 0;
  gboolean visible = FALSE;
  if (g_variant_lookup(props, "progress", "d", &progress)) update["progress"] = progress;
  if (g_variant_lookup(props, "progress-visible", "b", &visible)) update["visible"] = visible != 0;
  g_variant_unref(props);
  print({{"launcher", update}});
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  const char* xml = tessarine::testing::kNotificationsInterface;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_notify, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                                     nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_launcher,
                                     nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, &error);
  if (owned == nullptr) {
    std::fprintf(stderr, "couldn't own the name: %s\n", error->message);
    return 1;
  }
  g_variant_unref(owned);
  print({{"ready", true}});
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
