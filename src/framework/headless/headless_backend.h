#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.h"

// A backend without a display, for tests: the event loop is a task queue on
// the thread that calls run(), windows are records, and each window's page is
// scripted by the test through a Control (send messages as the page's bridge
// would, read what the framework delivered to it, answer dialogs and menus).
// Single instance works between headless applications of one process.
namespace tessarine::framework::headless {

struct WindowRecord {
  WindowConfig config;
  std::string url;
  std::string title;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  std::optional<int> min_width;
  std::optional<int> min_height;
  ProgressState progress;
  // Protocol messages, in delivery order, parsed from the text a page would
  // get; text that a page could not take (not JSON, or a raw U+2028/U+2029)
  // is kept as {"kind":"malformed","text":…} so the test sees it.
  std::vector<Json> delivered;
};

// The test's side; thread-safe. Outlives the backend it came from.
class Control {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWait{10};

  // Waits until the loop runs (the setup hook has returned and Ready was sent).
  bool wait_started(Clock::duration timeout = kWait);
  // Waits until the loop has ended; its exit code.
  std::optional<int> wait_ended(Clock::duration timeout = kWait);

  // Posts a message as the page of `label` would (app_origin false: as a page
  // from another origin).
  void send(const std::string& label, const std::string& text, bool app_origin = true);
  // Sends an invoke and waits for its answer message {"kind":"answer","id",
  // "ok","value"}; none on time-out.
  std::optional<Json> invoke(const std::string& label, const std::string& command,
                             const Json& args = Json::object(), Clock::duration timeout = kWait);
  // Sends an invoke without waiting; its request id.
  std::uint64_t invoke_async(const std::string& label, const std::string& command,
                             const Json& args = Json::object());
  // Waits for the answer to request `id`.
  std::optional<Json> wait_answer(const std::string& label, std::uint64_t id,
                                  Clock::duration timeout = kWait);
  // Waits until `count` messages of window `label` satisfy `match`; all of
  // them in order, or none on time-out.
  std::optional<std::vector<Json>> wait_messages(const std::string& label,
                                                 const std::function<bool(const Json&)>& match,
                                                 std::size_t count,
                                                 Clock::duration timeout = kWait);

  // Forgets what was delivered to window `label` so far (a long scripted run
  // keeps memory flat).
  void clear_delivered(const std::string& label);

  // The user's actions.
  void click_close(const std::string& label);
  void set_focus(const std::string& label, bool focused);
  void reload(const std::string& label);
  void choose_menu_item(const std::string& id);

  // Scripted answers of dialogs and pop-up menus (answered at once).
  void answer_open_dialog(std::optional<std::vector<std::string>> paths);
  void answer_popup(std::optional<std::string> id);
  void fail_notifications(std::optional<std::string> error);

  // What the framework did.
  [[nodiscard]] std::optional<WindowRecord> window(const std::string& label) const;
  [[nodiscard]] std::vector<std::string> window_labels() const;
  [[nodiscard]] std::vector<MenuEntry> app_menu() const;
  // How many times the application menu was set (each rebuilds the menu bars).
  [[nodiscard]] std::size_t menu_updates() const;
  [[nodiscard]] std::vector<MenuEntry> last_popup() const;
  [[nodiscard]] std::vector<MessageDialogOptions> message_dialogs() const;
  [[nodiscard]] std::vector<OpenDialogOptions> open_dialogs() const;
  [[nodiscard]] std::optional<std::string> clipboard() const;
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> notifications() const;
  [[nodiscard]] std::optional<std::optional<Theme>> theme() const;
  [[nodiscard]] std::optional<TextDirection> text_direction() const;
  [[nodiscard]] bool restarted() const;

 private:
  friend class HeadlessBackend;
  // Runs `f` on the loop thread if the loop runs.
  bool post(std::function<void()> f);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // All guarded by mutex_.
  std::function<bool(std::function<void()>)> poster_;
  BackendHost* host_ = nullptr;
  bool started_ = false;
  std::optional<int> ended_;
  std::map<std::string, WindowRecord> windows_;
  std::vector<MenuEntry> menu_;
  std::size_t menu_updates_ = 0;
  std::vector<MenuEntry> popup_;
  std::vector<MessageDialogOptions> message_dialogs_;
  std::vector<OpenDialogOptions> open_dialogs_;
  std::optional<std::vector<std::string>> open_answer_;
  std::optional<std::string> popup_answer_;
  std::optional<std::string> clipboard_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::optional<std::string> notification_error_;
  std::optional<std::optional<Theme>> theme_;
  std::optional<TextDirection> text_direction_;
  bool restarted_ = false;
  std::uint64_t next_id_ = 1;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  [[nodiscard]] std::shared_ptr<Control> control() const { return control_; }

  int run(BackendHost& host, const AppContext& context, const std::vector<std::string>& args,
          bool unique) override;
  void quit(int code) override;
  bool post(std::function<void()> task) override;
  [[nodiscard]] bool is_main_thread() const override;
  void restart(const std::vector<std::string>& args) override;

  Result<void> create_window(const WindowConfig& config, const std::string& url) override;
  void destroy_window(std::string_view label) override;
  Result<void> request_close(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> set_title(std::string_view label, const std::string& title) override;
  Result<void> set_min_size(std::string_view label, std::optional<int> width,
                            std::optional<int> height) override;
  Result<bool> is_focused(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<bool> is_minimized(std::string_view label) override;
  Result<void> set_progress(std::string_view label, const ProgressState& state) override;
  void deliver(std::string_view label, std::string message_text) override;
  void set_menu(const std::vector<MenuEntry>& menu) override;
  void popup_menu(std::string_view label, const std::vector<MenuEntry>& items, double x, double y,
                  std::function<void(std::optional<std::string>)> done) override;
  void message_dialog(std::string_view label, const MessageDialogOptions& options,
                      std::function<void()> done) override;
  void open_dialog(std::string_view label, const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  Result<void> write_clipboard_text(const std::string& text) override;
  void set_theme(std::optional<Theme> theme) override;
  void set_text_direction(TextDirection direction) override;
  Result<void> notify(const std::string& title, const std::string& body) override;

 private:
  // Applies `f` to the window's record under the control's lock.
  template <class F>
  auto with_window(std::string_view label, F f)
      -> Result<decltype(f(std::declval<WindowRecord&>()))>;

  std::shared_ptr<Control> control_;
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queue_;  // guarded by queue_mutex_
  bool running_ = false;                     // guarded by queue_mutex_
  bool ended_ = false;                       // guarded by queue_mutex_
  std::optional<int> quit_code_;             // guarded by queue_mutex_
  std::thread::id main_thread_;
  BackendHost* host_ = nullptr;
  std::string identifier_;
};

}  // namespace tessarine::framework::headless
