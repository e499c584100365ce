/*
 * Checks desktop notifications and launcher progress over a private message bus, and the script
 * that carries a window's label. The sending functions run for real while the test plays the
 * receiver: FakeNotificationServer answers on its own thread and records calls, and the progress
 * test subscribes to the signal and dispatches it itself. PrivateBus has to come first, because
 * the receivers connect to its address. GLib delivers to the main context that is the thread's
 * default at registration, so each receiver pushes its own context before it registers.
 */
#include "framework/gtk/dbus_services.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "framework/gtk/bridge_script.h"
#include "support/notifications_interface.h"
#include "support/private_bus.h"

namespace tessarine::framework::gtk {
namespace {

using tessarine::testing::PrivateBus;

// Opens a connection of its own to the given bus; the message bus flag makes GLib introduce itself
// there and obtain a unique name. Errors are not passed on, so a failure shows only as a null
// pointer. The caller owns the reference returned.
GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Serves org.freedesktop.Notifications on its own thread and records calls.
class FakeNotificationServer {
 public:
  // Waits up to ten seconds until the thread has registered the object and asked for the name, so
  // a test can send as soon as the constructor returns. The thread is started in the body because
  // it uses members declared after thread_, which exist only by then.
  explicit FakeNotificationServer(const std::string& address) {
    thread_ = std::thread([this, address] {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      GDBusConnection* bus = connect(address);
      const char* xml = tessarine::testing::kNotificationsInterface;
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      // The plus sign turns a lambda without captures into a plain function pointer, so the
      // handler gets at the server through `data`.
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
              GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeNotificationServer*>(data);
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            gint32 timeout;
            GVariant* actions;
            GVariant* hints;
            // The & strings are borrowed from `params`, while the two @ values are new references
            // that must be released below.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                          &actions, &hints, &timeout);
            // Stays null when the hint is missing and is then stored as an empty string. Otherwise
            // it points into `hints`, so it is copied into the record before `hints` is released.
            const gchar* entry = nullptr;
            g_variant_lookup(hints, "desktop-entry", "&s", &entry);
            {
              std::lock_guard lock(self->mutex_);
              self->calls_.push_back({app, summary, body, entry != nullptr ? entry : ""});
            }
            self->changed_.notify_all();
            g_variant_unref(actions);
            g_variant_unref(hints);
            // The reply goes out after the call is recorded, so a sender that waited for it will
            // find its call in calls(). The interface expects one unsigned number, the
            // notification's id.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
          },
          nullptr,
          nullptr,
          {}};
      // The object is registered before the name is requested, so a call sent to the name cannot
      // arrive while nothing is there to answer it.
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
      {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the constructor cannot test the flag, miss the wake-up and then
        // sleep until its time-out.
        ready_ = true;
      }
      changed_.notify_all();
      g_main_loop_run(loop_);
      g_dbus_node_info_unref(info);
      g_object_unref(bus);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_; });
  }
  // Has the loop quit through the server's own context and then joins. The thread releases its
  // GLib objects after the loop ends, and it uses members of this object, so they must not go
  // before it has finished.
  ~FakeNotificationServer() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  struct Call {
    std::string app, summary, body, desktop_entry;
  };
  // Returns a copy made under the lock, so the caller can read it while the server thread goes on
  // recording.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::vector<Call> calls_;
};

TEST(DbusServices, NotificationBodyIsMarkupEscaped) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  {
    auto none = send_notification("Tessarine", "com.tessarine", "t", "b");
    ASSERT_FALSE(none) << "no server runs yet";
    EXPECT_FALSE(none.error().message().empty());
  }
  FakeNotificationServer server(bus.address());
  auto sent = send_notification("Tessarine", "com.tessarine", "Scan of <Data> finished",
                                "12 GB in 3 s. <b>Click</b> & see");
  ASSERT_TRUE(sent) << sent.error().message();
  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app, "Tessarine");
  // The summary is plain text in the notification protocol and arrives unchanged. The body may
  // hold markup, so its brackets and ampersand must arrive as entities to be shown literally.
  EXPECT_EQ(calls[0].summary, "Scan of <Data> finished");
  EXPECT_EQ(calls[0].body, "12 GB in 3 s. &lt;b&gt;Click&lt;/b&gt; &amp; see");
  EXPECT_EQ(calls[0].desktop_entry, "com.tessarine");
}

TEST(DbusServices, LauncherProgressSignal) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  GDBusConnection* listener = connect(bus.address());
  ASSERT_NE(listener, nullptr);
  struct Seen {
    std::mutex mutex;
    std::vector<std::tuple<std::string, double, bool>> updates;
  } seen;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // The null sender and object path match any, so the test does not depend on which connection or
  // path the signal comes from.
  guint id = g_dbus_connection_signal_subscribe(
      listener, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* params, gpointer data) {
        auto* s = static_cast<Seen*>(data);
        const gchar* uri;
        GVariant* props;
        g_variant_get(params, "(&s@a{sv})", &uri, &props);
        // These starting values remain if a property is missing, so an absent progress cannot pass
        // for 0.42.
        double progress = -1;
        gboolean visible = FALSE;
        g_variant_lookup(props, "progress", "d", &progress);
        g_variant_lookup(props, "progress-visible", "b", &visible);
        std::lock_guard lock(s->mutex);
        s->updates.emplace_back(uri, progress, visible != FALSE);
        g_variant_unref(props);
      },
      &seen, nullptr);
  // Round trip so the subscription's match rule is in place before emitting.
  GVariant* ping = g_dbus_connection_call_sync(
      listener, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (ping != nullptr) g_variant_unref(ping);

  ASSERT_TRUE(emit_launcher_progress("com.tessarine", {ProgressState::Status::Normal, 42}));
  ASSERT_TRUE(emit_launcher_progress("com.tessarine", {ProgressState::Status::None, std::nullopt}));
  // Dispatch until both signals have arrived; a time-out source on the same
  // context only guards against waiting for ever.
  bool timed_out = false;
  GSource* guard = g_timeout_source_new_seconds(10);
  g_source_set_callback(
      guard,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(guard, context);
  for (;;) {
    {
      // The lock ends with this block, before the context is run. The handler takes the same mutex
      // on this very thread, so holding it across the iteration would deadlock.
      std::lock_guard lock(seen.mutex);
      if (seen.updates.size() >= 2) break;
    }
    if (timed_out) break;
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(guard);
  g_source_unref(guard);
  g_dbus_connection_signal_unsubscribe(listener, id);
  g_main_context_pop_thread_default(context);
  g_object_unref(listener);
  g_main_context_unref(context);
  // Checked after the clean-up, because a failed ASSERT leaves the function at once and would
  // otherwise leave the context pushed for later tests.
  ASSERT_EQ(seen.updates.size(), 2u);
  EXPECT_EQ(std::get<0>(seen.updates[0]), "application://com.tessarine.desktop");
  // The caller gives a percentage and the signal carries a fraction: 42 becomes 0.42.
  EXPECT_DOUBLE_EQ(std::get<1>(seen.updates[0]), 0.42);
  EXPECT_TRUE(std::get<2>(seen.updates[0]));
  // The None state was sent without a value, so only the hidden bar is checked.
  EXPECT_FALSE(std::get<2>(seen.updates[1]));
}

TEST(BridgeScript, LabelIsWrittenAsJson) {
  // The label holds a quote that would end the string early, a raw line separator and a closing
  // script tag.
  const std::string script = bridge_script("ma\"in\u2028</script>");
  // The quote and the separator must appear as escapes, while the closing tag stays as it is.
  EXPECT_NE(script.find("label: \"ma\\\"in\\u2028</script>\""), std::string::npos);
  // The search is case-sensitive, so the lower-case `label:` does not match; a hit would mean that
  // a placeholder was left in the script.
  EXPECT_EQ(script.find("LABEL"), std::string::npos);
  EXPECT_NE(script.find("__TESSARINE__"), std::string::npos);
}

}  // namespace
}  // namespace tessarine::framework::gtk
