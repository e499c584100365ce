#include "framework/gtk/gtk_backend.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "framework/app.h"
#include "framework/gtk/bridge_script.h"
#include "framework/gtk/compositing.h"
#include "framework/gtk/dbus_services.h"
#include "framework/gtk/dialogs.h"
#include "framework/gtk/gl_probe.h"
#include "framework/gtk/menus.h"
#include "framework/gtk/pixbuf.h"
#include "framework/gtk/web_context.h"
#include "framework/json.h"
#include "framework/texts.h"

namespace tessarine::framework::gtk {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::framework::gtk";
constexpr const char* kMessageHandler = "tessarine";
// The message the first-paint watch posts (Options::first_paint_mark).
constexpr const char* kFirstPaintHandler = "tessarineFirstPaint";
constexpr std::string_view kFirstPaintLabel = "main";
// How long the first window waits for the GL probe. The probe starts with the
// backend and mostly loads the GL driver, which the web engine loads in this
// process anyway; a probe still running after this is left to end on its
// own, and the web engine keeps its default.
constexpr std::chrono::milliseconds kGlProbeWait{2000};

struct GtkWindowState {
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* view = nullptr;
  // Size limits of the page's area (the window less its menu bar).
  std::optional<int> min_width, min_height, max_width, max_height;
};

class GtkBackend;

// The name of a load event, for the log.
const char* load_event_name(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      return "started";
    case WEBKIT_LOAD_REDIRECTED:
      return "redirected";
    case WEBKIT_LOAD_COMMITTED:
      return "committed";
    case WEBKIT_LOAD_FINISHED:
      return "finished";
  }
  return "unknown";
}

// Data for one signal connection: the backend and the window's label.
struct WindowLink {
  GtkBackend* backend;
  std::string label;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Options options)
      : options_(options), compositing_facts_(compositing_facts_from_env()) {
    menu_actions_.item = [this](const std::string& id) { host_->on_menu_item(id); };
    menu_actions_.predefined = [this](PredefinedItem which) { run_predefined(which); };
    // The renderer is asked for at once, beside the application's and the
    // toolkit's start-up: the first window needs the answer, and a probe
    // started later (once this is known to be the primary instance) would
    // hold it up.
    if (needs_renderer(compositing_facts_)) gl_probe_.emplace();
  }

  ~GtkBackend() override {
    if (app_ != nullptr) g_object_unref(app_);
    g_list_free_full(window_icons_, g_object_unref);
  }

  int run(BackendHost& host, const AppContext& context, const std::vector<std::string>& args,
          bool unique) override {
    // The toolkit opens its display when the application starts, and ends
    // the process there when it cannot (exit(1) from gtk_init), past
    // everything that would end this program cleanly: the display is
    // opened here first.
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
      const std::string said = texts::no_display(
          context.config.product_name, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
      std::fprintf(stderr, "%s\n", said.c_str());
      std::fflush(stderr);
      return kNoDisplayExitCode;
    }
    // Below this limit the web view's processes lose messages they cannot
    // pass and the window stays blank: say why instead.
    if (options_.open_file_limit && *options_.open_file_limit < kOpenFilesNeeded) {
      // In the language the page would take at its first start: the
      // system's (the page's stored choice lives in its storage, which no
      // page has read yet).
      const std::string said = texts::too_few_open_files(
          texts::language_of_locale(g_get_language_names()[0]), context.config.product_name,
          *options_.open_file_limit, kOpenFilesNeeded);
      std::fprintf(stderr, "%s\n", said.c_str());
      std::fflush(stderr);
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                 GTK_BUTTONS_CLOSE, "%s", said.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), context.config.product_name.c_str());
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      return kTooFewOpenFilesExitCode;
    }
    host_ = &host;
    context_ = &context;
    main_thread_ = std::this_thread::get_id();
    if (char* path = g_file_read_link("/proc/self/exe", nullptr)) {
      executable_ = path;
      g_free(path);
    }
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    app_ = gtk_application_new(context.config.identifier.c_str(), flags);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      // No session bus: run as an independent instance rather than not at all.
      log::warn(kLogTarget, "single instance is unavailable",
                {{"error", error != nullptr ? error->message : "unknown"}});
      g_clear_error(&error);
      g_object_unref(app_);
      app_ = gtk_application_new(context.config.identifier.c_str(),
                                 static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                G_APPLICATION_NON_UNIQUE));
      g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    }

    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());

    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(queue_mutex_);
      ended_ = true;
      dropped.swap(queue_);
    }
    dropped.clear();
    return started_ ? quit_code_ : status;
  }

  void quit(int code) override {
    quit_code_ = code;
    if (held_) {
      g_application_release(G_APPLICATION(app_));
      held_ = false;
    }
    g_application_quit(G_APPLICATION(app_));
  }

  bool post(std::function<void()> task) override {
    bool wake = false;
    {
      std::lock_guard lock(queue_mutex_);
      if (ended_) return false;
      wake = queue_.empty();
      queue_.push_back(std::move(task));
    }
    if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, this, nullptr);
    return true;
  }

  [[nodiscard]] bool is_main_thread() const override {
    return main_thread_ == std::thread::id{} || std::this_thread::get_id() == main_thread_;
  }

  void restart(const std::vector<std::string>& args) override {
    // Give up the single-instance name first, so the new start becomes the
    // primary instance instead of handing over to this ending one.
    if (app_ != nullptr && context_ != nullptr) {
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
        GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", context_->config.identifier.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (released != nullptr) g_variant_unref(released);
      }
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The file at the program's path, so that a program replaced meanwhile
    // (an installed update) starts in its new version; /proc/self/exe would
    // start the replaced one again. The running image when that path is gone.
    if (!executable_.empty()) execv(executable_.c_str(), argv.data());
    execv("/proc/self/exe", argv.data());
    log::error(kLogTarget, "couldn't start the program again", {{"error", std::strerror(errno)}});
  }

  Result<void> create_window(const WindowConfig& config, const std::string& url) override {
    if (context_ == nullptr) return fail("the event loop is not running");
    auto state = std::make_unique<GtkWindowState>();
    state->label = config.label;
    state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(state->window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    if (GList* icons = window_icons()) gtk_window_set_icon_list(window, icons);
    state->min_width = config.min_width;
    state->min_height = config.min_height;
    state->max_width = config.max_width;
    state->max_height = config.max_height;

    state->accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window, state->accel);
    state->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), state->box);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow[] = {"tessarine://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    auto* link = new WindowLink{this, config.label};
    g_signal_connect_data(content, "script-message-with-reply-received::tessarine",
                          G_CALLBACK(on_script_message), link, free_link, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                           nullptr);
    if (!options_.first_paint_mark.empty() && config.label == kFirstPaintLabel) {
      watch_first_paint(content, allow);
    }

    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.automation);
    switch (const CompositingChoice& choice = compositing(); choice.compositing) {
      case Compositing::Software:
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        break;
      case Compositing::Gl:
        if (choice.forced) {
          webkit_settings_set_hardware_acceleration_policy(
              settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
        }
        break;
    }

    state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                               "user-content-manager", content, "settings",
                                               settings, "is-controlled-by-automation",
                                               options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    gtk_box_pack_end(GTK_BOX(state->box), GTK_WIDGET(state->view), TRUE, TRUE, 0);

    auto* link2 = new WindowLink{this, config.label};
    g_signal_connect_data(state->view, "decide-policy", G_CALLBACK(on_decide_policy), link2,
                          free_link, GConnectFlags{});
    g_signal_connect(state->view, "create", G_CALLBACK(on_create_web_view), nullptr);
    auto* link3 = new WindowLink{this, config.label};
    g_signal_connect_data(state->view, "load-changed", G_CALLBACK(on_load_changed), link3,
                          free_link, GConnectFlags{});
    auto* link4 = new WindowLink{this, config.label};
    g_signal_connect_data(state->window, "delete-event", G_CALLBACK(on_delete_event), link4,
                          free_link, GConnectFlags{});
    auto* link5 = new WindowLink{this, config.label};
    g_signal_connect_data(state->window, "destroy", G_CALLBACK(on_destroy), link5, free_link,
                          GConnectFlags{});
    auto* link6 = new WindowLink{this, config.label};
    g_signal_connect_data(state->window, "notify::is-active", G_CALLBACK(on_active_changed), link6,
                          free_link, GConnectFlags{});
    auto* link7 = new WindowLink{this, config.label};
    g_signal_connect_data(state->view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), link7,
                          free_link, GConnectFlags{});

    GtkWindowState* raw = state.get();
    windows_[config.label] = std::move(state);
    // The page is asked for before anything else is built: the load starts
    // the web process, whose start-up is most of the time to the first frame,
    // and the menu bar and the showing run meanwhile.
    webkit_web_view_load_uri(raw->view, url.c_str());
    rebuild_menubar(*raw);
    // The configured sizes are the page's, as on systems whose menu bar lies
    // outside the window's inner area: the menu bar comes on top.
    // They are CSS pixels: the page's scale makes them screen pixels.
    const double scale = page_scale(*raw);
    gtk_window_set_default_size(window, static_cast<int>(std::ceil(config.width * scale)),
                                static_cast<int>(std::ceil(config.height * scale)) +
                                    menubar_height(*raw));
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (config.visible) {
      gtk_widget_show_all(raw->window);
      if (config.focus) gtk_window_present(window);
    } else {
      gtk_widget_show_all(raw->box);
    }
    return {};
  }

  void destroy_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return;
    gtk_widget_destroy(it->second->window);  // "destroy" reports it and forgets the window
  }

  Result<void> request_close(std::string_view label) override {
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    gtk_window_close(GTK_WINDOW((*w)->window));
    return {};
  }

  Result<void> show(std::string_view label) override {
    return with(label, [](GtkWindowState& w) {
      gtk_widget_show(w.window);
      gtk_window_present(GTK_WINDOW(w.window));
    });
  }
  Result<void> hide(std::string_view label) override {
    return with(label, [](GtkWindowState& w) { gtk_widget_hide(w.window); });
  }
  Result<void> focus(std::string_view label) override {
    return with(label, [](GtkWindowState& w) {
      // Presenting would also show a hidden window; focus never does.
      if (!gtk_widget_get_visible(w.window)) return;
      gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }
  Result<void> minimize(std::string_view label) override {
    return with(label, [](GtkWindowState& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
  }
  Result<void> unminimize(std::string_view label) override {
    return with(label, [](GtkWindowState& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  Result<void> set_title(std::string_view label, const std::string& title) override {
    return with(label, [&](GtkWindowState& w) {
      gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
    });
  }
  Result<void> set_min_size(std::string_view label, std::optional<int> width,
                            std::optional<int> height) override {
    return with(label, [&](GtkWindowState& w) {
      w.min_width = width;
      w.min_height = height;
      apply_size_limits(w);
    });
  }
  Result<bool> is_focused(std::string_view label) override {
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    return gtk_window_is_active(GTK_WINDOW((*w)->window)) != FALSE;
  }
  Result<bool> is_visible(std::string_view label) override {
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    return gtk_widget_get_visible((*w)->window) != FALSE;
  }
  Result<bool> is_minimized(std::string_view label) override {
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    GdkWindow* gdk = gtk_widget_get_window((*w)->window);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  Result<void> set_progress(std::string_view label, const ProgressState& state) override {
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    return emit_launcher_progress(context_->config.identifier, state);
  }

  void deliver(std::string_view label, std::string message_text) override {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return;
    const std::string script = delivery_script(message_text);
    webkit_web_view_evaluate_javascript(it->second->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void set_menu(const std::vector<MenuEntry>& menu) override {
    menu_ = menu;
    for (auto& [label, w] : windows_) rebuild_menubar(*w);
  }

  void popup_menu(std::string_view label, const std::vector<MenuEntry>& items, double x, double y,
                  std::function<void(std::optional<std::string>)> done) override {
    auto w = find(label);
    if (!w) {
      done(std::nullopt);
      return;
    }
    gtk::popup_menu(GTK_WIDGET((*w)->view), items, x, y, std::move(done));
  }

  void message_dialog(std::string_view label, const MessageDialogOptions& options,
                      std::function<void()> done) override {
    GtkWindow* parent = nullptr;
    if (auto w = find(label)) parent = GTK_WINDOW((*w)->window);
    show_message_dialog(parent, options, std::move(done));
  }

  void open_dialog(std::string_view label, const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    GtkWindow* parent = nullptr;
    if (auto w = find(label)) parent = GTK_WINDOW((*w)->window);
    show_open_dialog(parent, options, std::move(done));
  }

  Result<void> write_clipboard_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
    return {};
  }

  void set_theme(std::optional<Theme> theme) override {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    const gboolean dark = theme ? (*theme == Theme::Dark) : system_prefers_dark_;
    // Each set reloads the toolkit's whole theme (15-20 ms on the main
    // thread), even to the value it has; the page sets its choice as it
    // starts, mostly the one in force.
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    if ((current != FALSE) == (dark != FALSE)) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  }

  void set_text_direction(TextDirection direction) override {
    // Every widget that has no direction of its own follows the default: the
    // menu bars lay their menus out from the right, the menus put their
    // accelerators on the left, the dialogs mirror. The page's direction is
    // its own (the document's `dir`).
    gtk_widget_set_default_direction(direction == TextDirection::RightToLeft ? GTK_TEXT_DIR_RTL
                                                                             : GTK_TEXT_DIR_LTR);
  }

  Result<void> notify(const std::string& title, const std::string& body) override {
    if (context_ == nullptr) return fail("the event loop is not running");
    return send_notification(context_->config.product_name, context_->config.identifier, title,
                             body);
  }

 private:
  static void free_link(gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); }

  // Has the page tell when it makes the first-paint mark: a script of our
  // own beside the bridge, which the page's content security policy does
  // not govern, run before the page's own. It tells as the mark is made: a
  // performance observer's report would wait behind every task the page
  // queued before it.
  void watch_first_paint(WebKitUserContentManager* content, const char* const* allow) {
    std::string script = "(() => {\n  const mark = ";
    script += script_json(Json(options_.first_paint_mark));
    script += ";\n  const handler = ";
    script += script_json(Json(kFirstPaintHandler));
    script += R"js(;
  const make = performance.mark.bind(performance);
  let told = false;
  performance.mark = (...args) => {
    const entry = make(...args);
    if (!told && args[0] === mark) {
      told = true;
      window.webkit.messageHandlers[handler].postMessage('');
    }
    return entry;
  };
})();
)js";
    WebKitUserScript* watch =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, watch);
    webkit_user_script_unref(watch);
    const std::string signal = std::string("script-message-received::") + kFirstPaintHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_first_paint), this);
    webkit_user_content_manager_register_script_message_handler(content, kFirstPaintHandler);
  }

  // The first paint of the page of "main": reported once, then the program
  // quits through the application's own exit path.
  static void on_first_paint(WebKitUserContentManager*, gpointer, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->first_paint_seen_) return;
    self->first_paint_seen_ = true;
    std::fputs("first-paint\n", stdout);
    std::fflush(stdout);
    self->host_->on_quit_requested();
  }

  Result<GtkWindowState*> find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end())
      return fail("window not found: " + std::string(label), Errc::NotFound);
    return it->second.get();
  }

  template <class F>
  Result<void> with(std::string_view label, F f) {
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    f(**w);
    return {};
  }

  // The height the menu bar takes from the window (0 without one).
  static int menubar_height(GtkWindowState& w) {
    if (w.menubar == nullptr) return 0;
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(w.menubar, &minimum, &natural);
    return natural;
  }

  // How many screen pixels the page gives a CSS pixel: its zoom times the
  // toolkit's text scale (GDK_DPI_SCALE, the desktop's text scaling factor),
  // which WebKitGTK applies to the whole page. Never below 1: a smaller
  // scale only leaves the page more room.
  static double page_scale(GtkWindowState& w) {
    double text_scale = 1.0;
    if (GdkScreen* screen = gtk_widget_get_screen(w.window)) {
      const double dpi = gdk_screen_get_resolution(screen);
      if (dpi > 0) text_scale = dpi / 96.0;
    }
    const double zoom = w.view != nullptr ? webkit_web_view_get_zoom_level(w.view) : 1.0;
    return std::max(1.0, zoom * text_scale);
  }

  // The size of the screen's work area, where a window's limits must fit.
  static GdkRectangle work_area(GtkWindowState& w) {
    GdkRectangle area{0, 0, G_MAXINT, G_MAXINT};
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkWindow* gdk_window = gtk_widget_get_window(w.window);
    GdkMonitor* monitor = gdk_window != nullptr ? gdk_display_get_monitor_at_window(display, gdk_window)
                                                : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
    return area;
  }

  // The window's limits: the page's limits in CSS pixels times the page's
  // scale, so that at its smallest the window gives the page the room it
  // has at scale 1, plus the menu bar; a minimum never beyond the work area.
  static void apply_size_limits(GtkWindowState& w) {
    const int bar = menubar_height(w);
    const double scale = page_scale(w);
    const auto scaled = [scale](int css) { return static_cast<int>(std::ceil(css * scale)); };
    GdkGeometry geometry{};
    int hints = 0;
    if (w.min_width || w.min_height) {
      const GdkRectangle area = work_area(w);
      geometry.min_width = std::min(scaled(w.min_width.value_or(0)), area.width);
      geometry.min_height = std::min(scaled(w.min_height.value_or(0)) + bar, area.height);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (w.max_width || w.max_height) {
      geometry.max_width = w.max_width ? scaled(*w.max_width) : G_MAXINT;
      geometry.max_height = w.max_height ? scaled(*w.max_height) + bar : G_MAXINT;
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(hints));
  }

  // How the web views composite, decided once, for the first window: from
  // the environment, else from the GL probe's renderer (waited for at most
  // kGlProbeWait).
  const CompositingChoice& compositing() {
    if (compositing_) return *compositing_;
    CompositingFacts facts = compositing_facts_;
    std::string probe_failure;
    if (gl_probe_) {
      const auto start = std::chrono::steady_clock::now();
      if (std::optional<GlProbeAnswer> probe = gl_probe_->answer_within(kGlProbeWait)) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        log::debug(kLogTarget, "GL probe",
                   {{"took_ms", std::to_string(probe->took.count())},
                    {"waited_ms", std::to_string(waited.count())}});
        if (probe->renderer) {
          facts.renderer = std::move(*probe->renderer);
        } else {
          probe_failure = probe->renderer.error().message();
        }
      } else {
        probe_failure = "no answer within " + std::to_string(kGlProbeWait.count()) + " ms";
      }
    }
    compositing_ = choose_compositing(facts);
    log::info(kLogTarget, "web view compositing",
              {{"compositing", compositing_->compositing == Compositing::Gl ? "gl" : "software"},
               {"reason", compositing_->reason},
               {"renderer", facts.renderer.value_or(probe_failure)}});
    return *compositing_;
  }

  WebKitWebContext* web_context() {
    if (web_context_ == nullptr) {
      web_context_ = new_web_context(*host_, *context_, options_.automation, [this] {
        auto it = windows_.find("main");
        return it == windows_.end() ? nullptr : it->second->view;
      });
    }
    return web_context_;
  }

  void rebuild_menubar(GtkWindowState& w) {
    if (w.menubar != nullptr) {
      gtk_widget_destroy(w.menubar);
      w.menubar = nullptr;
    }
    // Accelerators of the old bar go with it; a fresh group keeps them from piling up.
    gtk_window_remove_accel_group(GTK_WINDOW(w.window), w.accel);
    g_object_unref(w.accel);
    w.accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w.window), w.accel);
    w.menubar = new_menubar(menu_, w.accel, menu_actions_);
    if (w.menubar != nullptr) {
      gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
      gtk_box_reorder_child(GTK_BOX(w.box), w.menubar, 0);
      // Shown with the window; shown now so that its height is known.
      gtk_widget_show_all(w.menubar);
    }
    apply_size_limits(w);
  }

  // A predefined item of the menu bar: editing commands go to the page of the
  // active window (or the first one), Close Window closes that window, Quit
  // asks the host.
  void run_predefined(PredefinedItem which) {
    GtkWindowState* target = nullptr;
    for (auto& [label, w] : windows_) {
      if (gtk_window_is_active(GTK_WINDOW(w->window))) target = w.get();
    }
    if (target == nullptr && !windows_.empty()) target = windows_.begin()->second.get();
    const char* command = nullptr;
    switch (which) {
      case PredefinedItem::Undo:
        command = WEBKIT_EDITING_COMMAND_UNDO;
        break;
      case PredefinedItem::Redo:
        command = WEBKIT_EDITING_COMMAND_REDO;
        break;
      case PredefinedItem::Cut:
        command = WEBKIT_EDITING_COMMAND_CUT;
        break;
      case PredefinedItem::Copy:
        command = WEBKIT_EDITING_COMMAND_COPY;
        break;
      case PredefinedItem::Paste:
        command = WEBKIT_EDITING_COMMAND_PASTE;
        break;
      case PredefinedItem::SelectAll:
        command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
        break;
      case PredefinedItem::CloseWindow:
        if (target != nullptr) gtk_window_close(GTK_WINDOW(target->window));
        return;
      case PredefinedItem::Quit:
        host_->on_quit_requested();
        return;
      case PredefinedItem::Separator:
        return;
    }
    if (target != nullptr && command != nullptr) {
      webkit_web_view_execute_editing_command(target->view, command);
    }
  }

  static gboolean drain_queue(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(self->queue_mutex_);
        if (self->queue_.empty()) break;
        task = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      task();
    }
    return G_SOURCE_REMOVE;
  }

  static int on_command_line(GApplication* app, GApplicationCommandLine* command_line,
                             gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->started_) {
      int argc = 0;
      gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
      std::vector<std::string> args(argv, argv + argc);
      g_strfreev(argv);
      const gchar* cwd = g_application_command_line_get_cwd(command_line);
      self->host_->on_second_instance(std::move(args), cwd != nullptr ? cwd : "");
      return 0;
    }
    self->started_ = true;
    g_application_hold(app);
    self->held_ = true;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) {
      gboolean dark = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
      self->system_prefers_dark_ = dark;
    }
    self->host_->on_started();
    return 0;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    GtkBackend* self = link->backend;
    JSCContext* js = jsc_value_get_context(value);
    JSCValue* null_value = jsc_value_new_null(js);
    webkit_script_message_reply_return_value(reply, null_value);
    g_object_unref(null_value);
    auto it = self->windows_.find(link->label);
    if (it == self->windows_.end() || !jsc_value_is_string(value)) return TRUE;
    // The sender is this web view; only a page of the program's own origin counts.
    const char* uri = webkit_web_view_get_uri(it->second->view);
    const bool app_origin = uri != nullptr && is_app_url(uri);
    PageText taken = take_page_text(js, value);
    switch (taken.kind) {
      case PageText::Kind::Whole:
        self->host_->on_page_message(link->label, taken.text, app_origin);
        break;
      case PageText::Kind::Oversized:
        self->host_->on_oversized_page_message(link->label, taken.text, app_origin);
        break;
      case PageText::Kind::Unpaired:
        self->host_->on_unreadable_page_message(link->label, taken.text,
                                                texts::unpaired_surrogate(taken.unit), app_origin);
        break;
      case PageText::Kind::CutShort:
        self->host_->on_unreadable_page_message(link->label, taken.text, texts::message_cut_short(),
                                                app_origin);
        break;
    }
    return TRUE;
  }

  // A page's message string as the framework reads it: whole, or the first
  // bytes of one that is refused, and why.
  struct PageText {
    enum class Kind {
      Whole,      // `text` is every unit of the string, NUL bytes included
      Oversized,  // over kMaxPageMessageBytes units: `text` its first units
      Unpaired,   // an unpaired surrogate at `unit`: `text` the units before it
      CutShort,   // the text came out shorter than the string: `text` what came
    } kind = Kind::CutShort;
    std::string text;
    std::size_t unit = 0;
  };

  // Every byte of the engine's UTF-8 form of the string `value`, NUL bytes
  // included, and in `units` the UTF-16 length of that form (-1 when it is
  // no UTF-8 text). The engine's conversion stops at an unpaired surrogate,
  // so a caller compares `units` with the string's own length: a shorter
  // form is not the message, and read as a whole one it would run another.
  static std::string utf8_of(JSCValue* value, std::ptrdiff_t& units) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data =
        bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    std::string text = data != nullptr ? std::string(data, size) : std::string();
    if (bytes != nullptr) g_bytes_unref(bytes);
    units = utf16_length(text);
    return text;
  }

  // Takes the message string `value` out of the page. Asks the string's own
  // context first, in one call, for its length and the place of its first
  // unpaired surrogate, so that a string over the cap is never converted
  // beyond its first units and one with an unpaired surrogate only up to it;
  // a string is converted whole only when it is within the cap and has none,
  // and then its converted length is checked against the one the context
  // gave. The function doing so is compiled once per context. The context is
  // the one the message was copied into in this process, which no page
  // script reaches.
  static PageText take_page_text(JSCContext* js, JSCValue* value) {
    static constexpr char kKey[] = "tessarine-page-text";
    // A number: the string's length (within `cap`, no unpaired surrogate).
    // Otherwise [where, prefix]: where -1 for a string over `cap` units,
    // else the unit of its first unpaired surrogate; prefix at most `keep`
    // units, cut before any unpaired surrogate.
    static constexpr char kTake[] = R"((function (s, cap, keep) {
  function unpaired(t) {
    var i = t.search(/[\uD800-\uDFFF]/);
    if (i < 0) return -1;
    for (; i < t.length; ++i) {
      var c = t.charCodeAt(i);
      if (c < 0xD800 || c > 0xDFFF) continue;
      if (c <= 0xDBFF && i + 1 < t.length) {
        var d = t.charCodeAt(i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) { ++i; continue; }
      }
      return i;
    }
    return -1;
  }
  function cut(t) { var k = unpaired(t); return k < 0 ? t : t.slice(0, k); }
  if (s.length > cap) return [-1, cut(s.slice(0, keep))];
  var at = unpaired(s);
  return at < 0 ? s.length : [at, s.slice(0, Math.min(at, keep))];
}))";
    auto* take = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(js), kKey));
    if (take == nullptr) {
      take = jsc_context_evaluate(js, kTake, -1);
      if (take == nullptr || !jsc_value_is_function(take)) {
        if (take != nullptr) g_object_unref(take);
        if (jsc_context_get_exception(js) != nullptr) jsc_context_clear_exception(js);
        log::error(kLogTarget, "couldn't compile the reader of page messages");
        return {};
      }
      g_object_set_data_full(G_OBJECT(js), kKey, take, g_object_unref);
    }
    JSCValue* result = jsc_value_function_call(
        take, JSC_TYPE_VALUE, value, G_TYPE_DOUBLE, static_cast<double>(kMaxPageMessageBytes),
        G_TYPE_DOUBLE, static_cast<double>(kPageMessagePrefixBytes), G_TYPE_NONE);
    // A failed call leaves its exception in the context; this one is ours.
    if (jsc_context_get_exception(js) != nullptr) jsc_context_clear_exception(js);
    PageText taken;
    std::ptrdiff_t units = -1;
    if (result != nullptr && jsc_value_is_number(result)) {
      const double length = jsc_value_to_double(result);
      taken.text = utf8_of(value, units);
      taken.kind =
          static_cast<double>(units) == length ? PageText::Kind::Whole : PageText::Kind::CutShort;
    } else if (result != nullptr && jsc_value_is_array(result)) {
      JSCValue* where = jsc_value_object_get_property_at_index(result, 0);
      JSCValue* prefix = jsc_value_object_get_property_at_index(result, 1);
      const double at = jsc_value_to_double(where);
      taken.kind = at < 0 ? PageText::Kind::Oversized : PageText::Kind::Unpaired;
      taken.unit = at < 0 ? 0 : static_cast<std::size_t>(at);
      if (jsc_value_is_string(prefix)) {
        taken.text = utf8_of(prefix, units);
        // The prefix has no unpaired surrogate, so it converts whole; were
        // it not, none of it is read.
        if (units < 0) taken.text.clear();
      }
      g_object_unref(where);
      g_object_unref(prefix);
    }
    if (result != nullptr) g_object_unref(result);
    return taken;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr && (is_app_url(uri) || std::strcmp(uri, "about:blank") == 0)) {
      webkit_policy_decision_use(decision);
    } else {
      log::warn(kLogTarget, "refused navigation away from the program",
                {{"uri", uri != nullptr ? uri : ""}});
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new windows from the page
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    log::debug(kLogTarget, "page load",
               {{"window", link->label}, {"event", load_event_name(event)}});
    if (event == WEBKIT_LOAD_COMMITTED) link->backend->host_->on_page_loading(link->label);
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    return link->backend->host_->on_close_requested(link->label) ? TRUE : FALSE;
  }

  // Every window's icons, decoded on the first call (main thread): the
  // context's PNG files that decode, else the default 32 x 32 icon. Owned by
  // the backend; null when there is no icon at all.
  GList* window_icons() {
    if (!window_icons_loaded_) {
      window_icons_loaded_ = true;
      for (const auto& png : context_->window_icons) {
        if (GdkPixbuf* icon = pixbuf_from_png(png)) {
          window_icons_ = g_list_append(window_icons_, icon);
        } else {
          log::warn(kLogTarget, "a window icon does not decode", {{"bytes", std::to_string(png.size())}});
        }
      }
      if (window_icons_ == nullptr) {
        if (GdkPixbuf* icon = pixbuf_from(context_->default_window_icon)) {
          window_icons_ = g_list_append(window_icons_, icon);
        }
      }
    }
    return window_icons_;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    GtkBackend* self = link->backend;
    const std::string label = link->label;
    auto it = self->windows_.find(label);
    if (it == self->windows_.end()) return;
    g_object_unref(it->second->accel);
    self->windows_.erase(it);
    self->host_->on_window_destroyed(label);
  }

  // The page's zoom changed: the window's limits follow it.
  static void on_zoom_changed(GObject*, GParamSpec*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    if (auto w = link->backend->find(link->label)) apply_size_limits(**w);
  }

  static void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    link->backend->host_->on_focus_changed(link->label,
                                           gtk_window_is_active(GTK_WINDOW(window)) != FALSE);
  }

  const Options options_;
  const CompositingFacts compositing_facts_;
  std::optional<GlProbe> gl_probe_;               // main thread only; none when not needed
  std::optional<CompositingChoice> compositing_;  // main thread only
  BackendHost* host_ = nullptr;
  const AppContext* context_ = nullptr;
  std::string executable_;  // the program's path at start; see restart()
  GList* window_icons_ = nullptr;  // of GdkPixbuf*, owned; see window_icons()
  bool window_icons_loaded_ = false;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::thread::id main_thread_;
  bool started_ = false;
  bool first_paint_seen_ = false;  // main thread only
  bool held_ = false;
  int quit_code_ = 0;
  gboolean system_prefers_dark_ = FALSE;
  std::vector<MenuEntry> menu_;
  MenuActions menu_actions_;  // the menu bars' items point here
  std::map<std::string, std::unique_ptr<GtkWindowState>> windows_;  // main thread only

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by queue_mutex_
  bool ended_ = false;                       // guarded by queue_mutex_
};

}  // namespace

std::unique_ptr<Backend> make_backend(Options options) {
  return std::make_unique<GtkBackend>(options);
}

}  // namespace tessarine::framework::gtk
