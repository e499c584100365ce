#include "fs/posix/open_item.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.h"
#include "support/temp_tree.h"

namespace tessarine::fs::posix {
namespace {

using tessarine::testing::TempTree;

std::string uri_of(const std::string& path) { return "file://" + path; }

TEST(OpenItemDecision, PathsAndAddressesMapToTheirActions) {
  TempTree tree;
  tree.make_dir("docs");
  tree.write_file("docs/report.txt", 10);
  tree.write_file("run.sh", 10);
  tree.make_symlink(tree.path("docs/report.txt"), "link-to-file");
  tree.make_symlink(tree.path("docs"), "link-to-folder");
  tree.make_symlink(tree.path("gone"), "dangling");
  tree.write_file("two words.txt", 1);

  struct Case {
    std::string input;
    OpenAction expected;
  };
  const std::vector<Case> cases = {
      {tree.path("docs"), {OpenKind::OpenFolder, uri_of(tree.path("docs")), ""}},
      {tree.path(), {OpenKind::OpenFolder, uri_of(tree.path()), ""}},
      {"/", {OpenKind::OpenFolder, "file:///", ""}},
      // Files, scripts included, are only ever shown in their folder.
      {tree.path("docs/report.txt"),
       {OpenKind::ShowFile, uri_of(tree.path("docs/report.txt")), uri_of(tree.path("docs"))}},
      {tree.path("run.sh"), {OpenKind::ShowFile, uri_of(tree.path("run.sh")), uri_of(tree.path())}},
      // A link is shown where it is, not where it points.
      {tree.path("link-to-file"),
       {OpenKind::ShowFile, uri_of(tree.path("link-to-file")), uri_of(tree.path())}},
      {tree.path("dangling"),
       {OpenKind::ShowFile, uri_of(tree.path("dangling")), uri_of(tree.path())}},
      {tree.path("link-to-folder"),
       {OpenKind::OpenFolder, uri_of(tree.path("link-to-folder")), ""}},
      // One spelling: a trailing separator does not look through a link.
      {tree.path("link-to-file") + "/",
       {OpenKind::ShowFile, uri_of(tree.path("link-to-file")), uri_of(tree.path())}},
      {tree.path() + "//docs/./", {OpenKind::OpenFolder, uri_of(tree.path("docs")), ""}},
      {tree.path("two words.txt"),
       {OpenKind::ShowFile, uri_of(tree.path("two%20words.txt")), uri_of(tree.path())}},
      {"https://example.com/a?b=c#d", {OpenKind::OpenAddress, "https://example.com/a?b=c#d", ""}},
      {"mailto:someone@example.com", {OpenKind::OpenAddress, "mailto:someone@example.com", ""}},
      {"steam://open/games", {OpenKind::OpenAddress, "steam://open/games", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto action = open_action_for(c.input);
    ASSERT_TRUE(action.has_value()) << action.error();
    EXPECT_EQ(static_cast<int>(action->kind), static_cast<int>(c.expected.kind));
    EXPECT_EQ(action->uri, c.expected.uri);
    EXPECT_EQ(action->folder_uri, c.expected.folder_uri);
  }
}

TEST(OpenItemDecision, MissingRelativeAndFileAddressesAreRefused) {
  TempTree tree;
  tree.write_file("file", 1);

  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {tree.path("missing"), "no such path \"" + tree.path("missing") + "\""},
      // A path below a file names nothing.
      {tree.path("file/below"), "no such path \"" + tree.path("file/below") + "\""},
      {"docs/report.txt", "no such path \"docs/report.txt\""},
      {"report.txt", "no such path \"report.txt\""},
      {"./x", "no such path \"./x\""},
      {"", "no such path \"\""},
      {std::string("/tmp\0/etc", 9), "no such path \"/tmp\\0/etc\""},
      {"file:///etc/passwd", "file addresses are not opened, only paths: \"file:///etc/passwd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto action = open_action_for(c.input);
    ASSERT_FALSE(action.has_value());
    EXPECT_EQ(action.error(), c.error);
  }
}

// The file manager's half of showing a file: a private message bus and a
// fake file manager on it that records what it is asked to show.
using tessarine::testing::PrivateBus;

struct ShowItemsCall {
  std::vector<std::string> uris;
  std::string startup_id;
};

class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_; });
  }
  ~FakeFileManager() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  [[nodiscard]] bool owns_name() {
    std::lock_guard lock(mutex_);
    return owns_name_;
  }
  [[nodiscard]] std::vector<ShowItemsCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/>"
        "<arg type='s' direction='in'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
            GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeFileManager*>(data);
          GVariantIter* iter = nullptr;
          const gchar* startup_id = nullptr;
          g_variant_get(params, "(as&s)", &iter, &startup_id);
          ShowItemsCall call;
          call.startup_id = startup_id;
          const gchar* uri = nullptr;
          while (g_variant_iter_next(iter, "&s", &uri)) call.uris.emplace_back(uri);
          g_variant_iter_free(iter);
          {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(std::move(call));
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    bool owned = false;
    if (bus != nullptr && info != nullptr) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      owns_name_ = owned;
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    if (info != nullptr) g_dbus_node_info_unref(info);
    if (bus != nullptr) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;                // guarded by mutex_
  bool owns_name_ = false;            // guarded by mutex_
  std::vector<ShowItemsCall> calls_;  // guarded by mutex_
};

// GLib is not built with ThreadSanitizer, so the hand-over between GDBus's
// worker thread and its callers shows up as races there.
bool under_thread_sanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

TEST(OpenItemFileManager, ShowItemsAsksTheFileManagerForTheFile) {
  if (under_thread_sanitizer()) GTEST_SKIP() << "GLib's threads are invisible to the sanitizer";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.owns_name());

  TempTree tree;
  tree.write_file("a b.txt", 1);
  auto action = open_action_for(tree.path("a b.txt"));
  ASSERT_TRUE(action.has_value()) << action.error();

  auto shown = show_items(bus.address(), action->uri);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  // The reply is sent after the call was recorded.
  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{uri_of(tree.path("a%20b.txt"))});
  EXPECT_EQ(calls[0].startup_id, "");
}

TEST(OpenItemFileManager, ShowItemsFailsWhenNoFileManagerIsThere) {
  if (under_thread_sanitizer()) GTEST_SKIP() << "GLib's threads are invisible to the sanitizer";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  auto shown = show_items(bus.address(), "file:///tmp");
  ASSERT_FALSE(shown.has_value());
  EXPECT_NE(shown.error().find("org.freedesktop.FileManager1"), std::string::npos) << shown.error();

  auto no_bus = show_items("unix:path=/nonexistent/tessarine-bus", "file:///tmp");
  EXPECT_FALSE(no_bus.has_value());
}

// Runs `body`, writes its failures to standard error and ends the process:
// code 0 when nothing failed, else 1.
template <class Body>
[[noreturn]] void run_and_exit(const Body& body) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  int failures = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    if (!result.failed()) continue;
    ++failures;
    std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                 result.line_number(), result.summary());
  }
  std::_Exit(failures == 0 ? 0 : 1);
}

// GLib reads the data folders once per process and keeps them (and what it
// found in them) for good, so a test that sets its own runs its body in a
// fresh process: this binary started again for that test alone, whatever ran
// before it here. The body's failures show as the test's failure.
template <class Body>
void in_fresh_process(const Body& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_and_exit(body), ::testing::ExitedWithCode(0), "");
}

void use_data_folders(const TempTree& tree) {
  setenv("XDG_DATA_HOME", tree.path("home").c_str(), 1);
  setenv("XDG_DATA_DIRS", tree.path("system").c_str(), 1);
}

TEST(OpenNotificationSettings, NoKnownPanelIsAnError) {
  in_fresh_process([] {
    TempTree tree;
    tree.make_dir("home/applications");
    tree.make_dir("system/applications");
    use_data_folders(tree);
    auto opened = open_notification_settings();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), kNoNotificationSettings);
  });
}

// With no handler of folders a folder is not opened, and the answer is the
// message the page tells as "no file manager" (ui/src/app/open-failure.ts
// compares it byte for byte).
TEST(OpenItemFileManager, NoHandlerOfFoldersIsTheNamedMessage) {
  in_fresh_process([] {
    TempTree tree;
    tree.make_dir("home/applications");
    tree.make_dir("system/applications");
    tree.make_dir("config");
    use_data_folders(tree);
    setenv("XDG_CONFIG_HOME", tree.path("config").c_str(), 1);
    auto opened = open_item(tree.path("home"));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), kNoFileManager);
    EXPECT_EQ(std::string(kNoFileManager), "no file manager is installed");
  });
}

TEST(OpenNotificationSettings, TheFirstInstalledPanelIsStarted) {
  if (under_thread_sanitizer()) GTEST_SKIP() << "GLib's threads are invisible to the sanitizer";
  in_fresh_process([] {
    TempTree tree;
    tree.make_dir("home/applications");
    tree.make_dir("system/applications");
    const std::string fifo = tree.path("started");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Only the last of the known entries is installed; it writes to the pipe.
    std::ofstream(tree.path("system/applications/xfce4-notifyd-config.desktop"))
        << ("[Desktop Entry]\nType=Application\nName=Notifications\n"
            "Exec=/bin/sh -c \"echo xfce > " +
            fifo + "\"\n");
    use_data_folders(tree);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    auto opened = open_notification_settings();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The started panel's write ends the wait (a generous guard only).
    pollfd wait{reader, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 60'000), 1);
    char buffer[16] = {};
    const auto got = read(reader, buffer, sizeof buffer - 1);
    close(reader);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "xfce\n");
  });
}

// A stand-in handler: an executable that writes "<what> <its argument>" as
// one line to the pipe `fifo`.
void install_handler(const TempTree& tree, const std::string& what, const std::string& type,
                     const std::string& fifo) {
  const std::string program = tree.path(what + "-handler");
  std::ofstream(program) << "#!/bin/sh\nprintf '" + what + " %s\\n' \"$1\" > " + fifo + "\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  std::ofstream(tree.path("system/applications/" + what + "-handler.desktop"))
      << "[Desktop Entry]\nType=Application\nName=" + what + "\nExec=" + program +
             " %u\nMimeType=" + type + ";\n";
}

// 200 openings of a folder while another thread keeps exchanging it with a
// text file: the handler of text files, the default for the file at the
// path half of the time, is never started; every opening starts the file
// manager, for the path or for its folder.
TEST(OpenItemWhileSwapping, OnlyTheFileManagerIsEverStarted) {
  if (under_thread_sanitizer()) GTEST_SKIP() << "GLib's threads are invisible to the sanitizer";
  in_fresh_process([] {
    constexpr int kOpenings = 200;
    TempTree tree;
    tree.make_dir("home/applications");
    tree.make_dir("system/applications");
    tree.make_dir("config");
    tree.make_dir("place/folder");
    std::ofstream(tree.path("place/notes.txt")) << "plain text\n";
    const std::string fifo = tree.path("started");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    install_handler(tree, "folder", "inode/directory", fifo);
    install_handler(tree, "text", "text/plain", fifo);
    std::ofstream(tree.path("config/mimeapps.list"))
        << "[Default Applications]\ninode/directory=folder-handler.desktop\n"
           "text/plain=text-handler.desktop\n";
    use_data_folders(tree);
    setenv("XDG_CONFIG_HOME", tree.path("config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", tree.path("config").c_str(), 1);
    // No file manager on a bus: a file is shown by opening its folder.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessarine-bus", 1);
    GAppInfo* text = g_app_info_get_default_for_type("text/plain", FALSE);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(g_app_info_get_id(text), "text-handler.desktop");
    g_object_unref(text);

    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string folder = tree.path("place/folder");
    const std::string notes = tree.path("place/notes.txt");
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      while (!done.load(std::memory_order_relaxed)) {
        (void)::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, notes.c_str(), RENAME_EXCHANGE);
      }
    });
    int launched = 0;
    for (int i = 0; i < kOpenings; ++i) {
      if (open_item(folder).has_value()) ++launched;
    }
    done = true;
    swapper.join();
    EXPECT_EQ(launched, kOpenings);

    // One line per start; the pipe stays open for reading, so no handler
    // waits, and the generous guard only bounds a broken run.
    std::string lines;
    int count = 0;
    while (count < launched) {
      pollfd wait{reader, POLLIN, 0};
      if (poll(&wait, 1, 120'000) != 1) break;
      char buffer[4096];
      const auto got = read(reader, buffer, sizeof buffer);
      if (got <= 0) continue;
      lines.append(buffer, static_cast<std::size_t>(got));
      count = static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    }
    close(reader);
    EXPECT_EQ(count, launched);
    // GIO hands a handler of addresses a local file as its path.
    const std::string place = tree.path("place");
    std::istringstream in(lines);
    int folders = 0;
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line == "folder " + folder || line == "folder " + place) << line;
      if (line == "folder " + folder) ++folders;
    }
    std::fprintf(stderr, "%d of %d opened the folder itself, the others its parent\n", folders, count);
  });
}

}  // namespace
}  // namespace tessarine::fs::posix
