#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "framework/assets.h"
#include "framework/config.h"
#include "framework/json.h"
#include "framework/menu.h"

// The seam between the framework (everything shared: protocol, windows by
// label, events, channels, grants, exit protocol) and a toolkit. A backend
// implements primitives only. Two exist: gtk (real windows) and headless
// (tests, no display).
namespace tessarine::framework {

// Taskbar progress of a window.
struct ProgressState {
  enum class Status { None, Normal, Indeterminate, Paused, Error };
  Status status = Status::None;
  std::optional<std::uint64_t> progress;  // 0..100, for Normal
};

enum class Theme { Light, Dark };

// The direction the text of the page's language runs in.
enum class TextDirection { LeftToRight, RightToLeft };

struct MessageDialogOptions {
  enum class Kind { Info, Warning, Error };
  std::string title;
  std::string message;
  Kind kind = Kind::Info;
  std::string ok_label;  // empty: the toolkit's own
};

struct OpenDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::string title;
};

// The largest page message the framework reads: far beyond any command's
// arguments. A larger one is refused unread (app.h says how it is answered).
inline constexpr std::size_t kMaxPageMessageBytes = std::size_t{4} << 20;
// How much of a larger message a backend takes out of the page: its first
// members name the invoke it carries, and nothing else of it is read.
inline constexpr std::size_t kPageMessagePrefixBytes = 1024;

// What a backend reports to the framework. Every call comes on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // The loop runs; called once, before anything else is reported.
  virtual void on_started() = 0;
  // A message the page of window `label` posted, whole: every byte of it,
  // NUL bytes included. `app_origin` says whether the page that sent it is
  // one of the program's own (served from the assets).
  virtual void on_page_message(std::string_view label, std::string_view text, bool app_origin) = 0;
  // A message that the backend found longer than kMaxPageMessageBytes
  // without reading it whole: `prefix` holds its first bytes (up to
  // kPageMessagePrefixBytes of them), all that the framework reads of it.
  virtual void on_oversized_page_message(std::string_view label, std::string_view prefix,
                                         bool app_origin) = 0;
  // A message that the backend could not take whole, for `reason` (a
  // texts.h reason: an unpaired surrogate, which no UTF-8 text carries, or
  // a text that came out shorter than the page's string): `prefix` holds
  // its first bytes up to the place it could not take (at most
  // kPageMessagePrefixBytes of them), all that the framework reads of it.
  virtual void on_unreadable_page_message(std::string_view label, std::string_view prefix,
                                          const std::string& reason, bool app_origin) = 0;
  // The window's web view started a new document: the old page's listeners,
  // channels and pending answers are gone.
  virtual void on_page_loading(std::string_view label) = 0;
  // The user (or request_close) asks to close a window: true prevents it.
  virtual bool on_close_requested(std::string_view label) = 0;
  virtual void on_focus_changed(std::string_view label, bool focused) = 0;
  // The window is gone (after a close that was not prevented, or destroy).
  virtual void on_window_destroyed(std::string_view label) = 0;
  // A menu item of the application menu was chosen (predefined items act by
  // themselves, except Quit, which arrives as on_quit_requested).
  virtual void on_menu_item(std::string_view id) = 0;
  virtual void on_quit_requested() = 0;
  // Another start of the program handed over its arguments and folder.
  virtual void on_second_instance(std::vector<std::string> args, std::string cwd) = 0;
  // A page request of the program's scheme (the URL's path, no query).
  virtual Result<ServedAsset> on_asset_request(std::string_view path) = 0;
  // The Content-Security-Policy header of every page response.
  virtual std::string content_security_policy() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread, which becomes the main thread,
  // until quit(). With `unique`, a start that finds another instance of
  // `context.config.identifier` running hands its arguments over and returns 0
  // at once, without calling host.on_started(). Returns quit()'s code.
  virtual int run(BackendHost& host, const AppContext& context,
                  const std::vector<std::string>& args, bool unique) = 0;
  // Ends the loop (main thread). Windows still open are destroyed first.
  virtual void quit(int code) = 0;
  // Queues `task` to run on the main thread, in order (first posted, first
  // run). Any thread. Returns false, destroying the task unrun, once the loop
  // has ended; tasks still queued when it ends are destroyed unrun.
  virtual bool post(std::function<void()> task) = 0;
  [[nodiscard]] virtual bool is_main_thread() const = 0;
  // Starts the program again with `args` (after the loop ended).
  virtual void restart(const std::vector<std::string>& args) = 0;

  // The rest: main thread only. `label` names a window created here.
  virtual Result<void> create_window(const WindowConfig& config, const std::string& url) = 0;
  virtual void destroy_window(std::string_view label) = 0;
  virtual Result<void> request_close(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<void> minimize(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> set_title(std::string_view label, const std::string& title) = 0;
  virtual Result<void> set_min_size(std::string_view label, std::optional<int> width,
                                    std::optional<int> height) = 0;
  virtual Result<bool> is_focused(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<bool> is_minimized(std::string_view label) = 0;
  virtual Result<void> set_progress(std::string_view label, const ProgressState& state) = 0;
  // Delivers one protocol message to the window's page: script-safe JSON text
  // (script_json, script_safe), placed into the delivery script unchanged.
  virtual void deliver(std::string_view label, std::string message_text) = 0;

  virtual void set_menu(const std::vector<MenuEntry>& menu) = 0;
  // Pops a menu up at (x, y) logical pixels in the window; `done` gets the
  // chosen item's id, or none when the menu was dismissed.
  virtual void popup_menu(std::string_view label, const std::vector<MenuEntry>& items, double x,
                          double y, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void message_dialog(std::string_view label, const MessageDialogOptions& options,
                              std::function<void()> done) = 0;
  // `done` gets the chosen paths, or none when cancelled.
  virtual void open_dialog(std::string_view label, const OpenDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual Result<void> write_clipboard_text(const std::string& text) = 0;
  // none: follow the system.
  virtual void set_theme(std::optional<Theme> theme) = 0;
  // The direction of the native parts of every window (the menu bar, its
  // menus, dialogs): mirrored for a language written right to left.
  virtual void set_text_direction(TextDirection direction) = 0;

  // Any thread: posts a system notification (blocks for the hand-over).
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
};

// The script that hands one protocol message to the page's bridge, built only
// from script-safe JSON text (script_json, script_safe).
[[nodiscard]] std::string delivery_script(std::string_view message_text);

// The program's scheme and origin: pages load from kScheme://localhost/...
inline constexpr std::string_view kScheme = "tessarine";
inline constexpr std::string_view kOrigin = "tessarine://localhost";

// The URL of a configured page ("index.html?settings").
[[nodiscard]] std::string page_url(std::string_view page);

// Whether `url` belongs to the program's origin.
[[nodiscard]] bool is_app_url(std::string_view url);

}  // namespace tessarine::framework
