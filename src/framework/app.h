#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/error.h"
#include "framework/backend.h"
#include "framework/config.h"
#include "framework/json.h"
#include "framework/menu.h"
#include "framework/runtime.h"

// The desktop framework the program stands on: an application of windows
// that show the embedded web front end, with an event loop on the main
// thread, named commands invoked by the page, events and channels to the
// page, managed state, menus, dialogs, clipboard, notifications and taskbar
// progress. Build it with a Builder over a Backend (gtk::make_backend() for
// real windows, headless::HeadlessBackend for tests), then run() it.
//
// Handles (App, Window, Responder, Channel) are cheap to copy and safe to use
// from any thread unless a function says otherwise. Operations that touch a
// window run on the main thread: called from another thread they are carried
// there and wait for the result (so never call them from a thread the main
// thread is waiting for).
namespace tessarine::framework {

namespace detail {
class AppCore;
struct ResponderState;
}  // namespace detail

class App;

class Window {
 public:
  [[nodiscard]] const std::string& label() const { return label_; }

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> set_focus() const;
  Result<void> minimize() const;
  Result<void> unminimize() const;
  Result<void> set_title(std::string title) const;
  Result<void> set_min_size(std::optional<int> width, std::optional<int> height) const;
  // Asks to close the window as its close button does: the window-event
  // handler sees a close request that it may prevent.
  Result<void> close() const;
  [[nodiscard]] Result<bool> is_focused() const;
  [[nodiscard]] Result<bool> is_visible() const;
  [[nodiscard]] Result<bool> is_minimized() const;
  Result<void> set_progress_bar(ProgressState state) const;
  // Emits an event to this window's page only.
  Result<void> emit(std::string_view event, const Json& payload) const;

  [[nodiscard]] App app() const;

 private:
  friend class detail::AppCore;
  friend class App;
  friend class Invoke;
  Window(std::shared_ptr<detail::AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused, Destroyed };
  Kind kind;
  // For CloseRequested: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind;
  // For ExitRequested: the requested exit code; none when the framework ends
  // the application by itself (the last window closed).
  std::optional<int> code = std::nullopt;
  // For ExitRequested: holds the exit back; the application keeps running.
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

struct MenuEvent {
  std::string id;
};

// Answers one invoke exactly once, from any thread. Copies share the answer:
// the first resolve or reject wins, later ones are ignored (and return
// false). If every copy is dropped without an answer, the invoke is rejected
// with "command <name> ended without an answer", so no page promise waits
// forever.
class Responder {
 public:
  // Answers with a JSON value (null for none).
  bool resolve(Json value) const;
  // Answers with JSON text as it stands: `text` must be one valid JSON value
  // in UTF-8 (a JSON writer's output). It goes into the page's delivery
  // script unchanged but for raw U+2028/U+2029, which are escaped; it is
  // never parsed, so large answers cost one copy on the calling thread.
  bool resolve_json_text(std::string text) const;
  // Answers with a failure: a JSON string (a code or a message).
  bool reject(std::string message) const;
  [[nodiscard]] bool answered() const;

 private:
  friend class detail::AppCore;
  explicit Responder(std::shared_ptr<detail::ResponderState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ResponderState> state_;
};

// A channel the page passed as an argument ({"__channel__": id}). Messages
// reach the page in the order sent, and all of them before any answer sent
// after them. Any thread.
class Channel {
 public:
  [[nodiscard]] std::uint64_t id() const { return id_; }
  // Fails only when the application has gone.
  Result<void> send(const Json& message) const;

 private:
  friend class Invoke;
  std::weak_ptr<detail::AppCore> core_;
  std::string label_;
  std::uint64_t generation_ = 0;
  std::uint64_t id_ = 0;
};

// Page messages (the bridge writes {"kind":"invoke","id":…,"cmd":…,"args":…}):
// one larger than kMaxPageMessageBytes (backend.h) is refused unread, and
// answered with "invalid invoke: the message is larger than 4194304 bytes";
// one the backend could not take whole (an unpaired surrogate in the page's
// string) with "invalid invoke: the message holds an unpaired surrogate at
// UTF-16 unit N", and runs nothing.
// A message that is not strict JSON (framework::read_json: nesting beyond
// kMaxJsonDepth, a repeated member name, a lone surrogate, a NUL byte, ...)
// is refused the same way, with the reader's failure as the reason. Either
// answer goes to the request id that the message's first members give
// (leading_invoke_id, invoke_envelope.h), so the page's promise rejects; a
// refused message without one is only logged. Numbers are read as the page's
// script held them: an integer beyond 64 bits (the page writes 2**64 as
// 18446744073709552000) is a double, which the command's arguments take or
// refuse. An invoke whose id is neither a string nor an integer runs nothing
// and is answered "invalid invoke: the request id must be a string or an
// integer" to that id.

// One call of a program command by a page: its name, its JSON arguments (an
// object), the window whose web view sent it, and its responder.
class Invoke {
 public:
  [[nodiscard]] const std::string& command() const { return command_; }
  [[nodiscard]] const Json& args() const { return args_; }
  [[nodiscard]] const Window& window() const { return window_; }
  [[nodiscard]] App app() const;
  [[nodiscard]] const Responder& responder() const { return responder_; }

  // The channel passed under `key`; the "invalid args" error when the key is
  // missing or holds no channel.
  [[nodiscard]] Result<Channel> channel(std::string_view key) const;

 private:
  friend class detail::AppCore;
  Invoke(std::string command, Json args, Window window, Responder responder,
         std::uint64_t generation)
      : command_(std::move(command)),
        args_(std::move(args)),
        window_(std::move(window)),
        responder_(std::move(responder)),
        generation_(generation) {}
  std::string command_;
  Json args_;
  Window window_;
  Responder responder_;
  std::uint64_t generation_;
};

// The optional facilities a program adds (the framework commands of a service
// answer "not found" while it is not added).
enum class Service { Clipboard, Notifications, Dialogs, MacosPermissions };

class App {
 public:
  // Runs the event loop on the calling thread (the main thread) until the
  // application exits, delivering run events to `on_run_event` (Ready once,
  // ExitRequested for every exit request, Exit last). Returns the exit code.
  // A second start of a single-instance program returns 0 at once. When a
  // restart was asked, the program is started again before this returns
  // (with the real backend the process is replaced). Call once.
  int run(std::function<void(App&, RunEvent&)> on_run_event = {});

  // Asks the application to exit with `code`: the run-event handler sees an
  // ExitRequested event that it may prevent. Any thread. Once the loop has
  // ended the request has nothing left to do and is ignored.
  void exit(int code) const;
  // Asks for an exit (code 0) after which the program starts again. The
  // restart flag stays set even when the exit is held back and later exits
  // come with other codes.
  void restart() const;
  [[nodiscard]] bool restart_requested() const;

  // Runs `task` on the main thread. Any thread; false when the loop has ended.
  bool post(std::function<void()> task) const;
  [[nodiscard]] bool on_main_thread() const;

  [[nodiscard]] const AppContext& context() const;
  // The version of the package information ("1.0.2").
  [[nodiscard]] std::string version() const;

  // Windows by label.
  [[nodiscard]] std::optional<Window> window(std::string_view label) const;
  [[nodiscard]] std::vector<std::string> window_labels() const;
  // Creates a window at run time (url: a page of the assets, query allowed).
  // Fails when a window with that label exists.
  Result<Window> create_window(WindowConfig config) const;

  // Events to every window's page, or to one label's.
  Result<void> emit(std::string_view event, const Json& payload) const;
  Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) const;

  // Managed state, one value per type. manage() returns false (and keeps the
  // first) when a value of that type is managed already.
  template <class T>
  bool manage(std::shared_ptr<T> state) const {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  // The managed value of type T, or null.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }

  // The application menu given by the builder's menu function (empty when
  // there is none).
  [[nodiscard]] const Menu& menu() const;

  // Theme of every window: none follows the system.
  void set_theme(std::optional<Theme> theme) const;
  // The direction of the windows' native parts (Backend::set_text_direction).
  void set_text_direction(TextDirection direction) const;
  // The clipboard service.
  Result<void> write_clipboard_text(std::string text) const;
  // The notification service: one notification with this title and body
  // (the body is shown as text, never as markup). Any thread; blocks for the
  // hand-over to the system.
  Result<void> notify(std::string title, std::string body) const;
  // The dialog service, asynchronous: `done` runs on the main thread.
  void message_dialog(std::string_view parent_label, MessageDialogOptions options,
                      std::function<void()> done) const;
  void open_dialog(std::string_view parent_label, OpenDialogOptions options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) const;
  [[nodiscard]] bool has_service(Service service) const;
  [[nodiscard]] bool has_plugin(std::string_view name) const;

  // The asynchronous runtime; null after the event loop has ended.
  [[nodiscard]] std::shared_ptr<Runtime> runtime() const;

  // The program's folders under the user's roaming ($XDG_CONFIG_HOME, default
  // ~/.config) and local ($XDG_DATA_HOME, default ~/.local/share)
  // application-data folders, joined with the identifier. Not created.
  [[nodiscard]] Result<std::filesystem::path> roaming_data_dir() const;
  [[nodiscard]] Result<std::filesystem::path> local_data_dir() const;

 private:
  friend class Builder;
  friend class Window;
  friend class Invoke;
  friend class detail::AppCore;
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  bool manage_any(std::type_index type, std::shared_ptr<void> state) const;
  [[nodiscard]] std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  // `args`: the process's arguments, program path first (handed over to the
  // running instance by a second start; reused by restart).
  Builder(std::unique_ptr<Backend> backend, std::vector<std::string> args);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Single instance: a second start hands its arguments and working folder to
  // this callback (main thread) and exits 0. Without it, starts are
  // independent.
  Builder& single_instance(
      std::function<void(App&, std::vector<std::string> args, std::string cwd)> callback);
  // The application menu, built while the application is built.
  Builder& menu(std::function<Result<Menu>(App&)> build_menu);
  Builder& on_menu_event(std::function<void(App&, const MenuEvent&)> handler);
  Builder& on_window_event(std::function<void(Window&, WindowEvent&)> handler);
  Builder& service(Service service);
  // A named plugin: `setup` runs on the main thread when the loop starts,
  // before the setup hook, in the order added. This is the seam the update
  // work uses ("updater").
  Builder& plugin(std::string name, std::function<void(App&)> setup);
  // Runs once on the main thread after the configured windows were created
  // and before the first run event, menu event or invoke is handled.
  Builder& setup(std::function<void(App&)> setup);
  // Gets every invoke of a program command (not "plugin:..."), on the main
  // thread; returns false for a name it does not know, which the framework
  // answers with "Command <name> not found". It must return quickly: work
  // goes to the runtime.
  Builder& invoke_handler(std::function<bool(Invoke)> handler);
  // Worker and blocking pool sizes of the runtime (0: the defaults).
  Builder& runtime_threads(std::size_t workers, std::size_t blocking);

  // Builds the application from the context (calls the menu function).
  // Fails with the menu function's error.
  Result<App> build(AppContext context);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Whether the process was started for a WebDriver session: "--automation"
// among the arguments after the program path, in a build made for testing
// (build_kind.h). A shipped build refuses it: false, with a warning.
[[nodiscard]] bool automation_requested(const std::vector<std::string>& args);

// Whether the process was started to be timed to its first paint:
// "--exit-after-first-paint" among the arguments after the program path, in
// a build made for testing. A shipped build refuses it: false, with a
// warning.
[[nodiscard]] bool exit_after_first_paint_requested(const std::vector<std::string>& args);

// The program's folders for an identifier, from the environment (see
// App::roaming_data_dir and App::local_data_dir).
[[nodiscard]] Result<std::filesystem::path> roaming_data_dir(std::string_view identifier);
[[nodiscard]] Result<std::filesystem::path> local_data_dir(std::string_view identifier);
[[nodiscard]] Result<std::filesystem::path> cache_dir(std::string_view identifier);

}  // namespace tessarine::framework
