#pragma once

// Internal to the framework: the state behind App handles. Not for the program.

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>
#include <unordered_map>

#include "framework/app.h"

namespace tessarine::framework::detail {

struct ResponderState {
  std::weak_ptr<AppCore> core;
  std::string label;
  std::uint64_t generation = 0;
  Json id;  // the page's request id
  std::string command;
  std::atomic<bool> answered{false};

  ~ResponderState();
  bool answer(bool ok, Json value);
  // The answer with its value given as script-safe JSON text.
  bool answer_text(bool ok, std::string_view value_text);
};

class AppCore : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  struct Handlers {
    std::function<void(App&, std::vector<std::string>, std::string)> second_instance;
    std::function<void(App&, const MenuEvent&)> menu_event;
    std::function<void(Window&, WindowEvent&)> window_event;
    std::function<void(App&)> setup;
    std::function<bool(Invoke)> invoke;
    std::vector<std::pair<std::string, std::function<void(App&)>>> plugins;
  };

  AppCore(std::unique_ptr<Backend> backend, AppContext context, std::vector<std::string> args,
          Handlers handlers, std::set<Service> services, std::size_t workers, std::size_t blocking);
  ~AppCore() override;

  App app() { return App(shared_from_this()); }
  Window window_handle(std::string label) { return Window(shared_from_this(), std::move(label)); }

  int run(std::function<void(App&, RunEvent&)> on_run_event);

  // Runs `f` (returning a Result) on the main thread and waits for it.
  template <class F>
  auto on_main(F f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (backend_->is_main_thread()) return f();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    // The queued call owns the task alone: a call dropped unrun when the loop
    // ends destroys it, which breaks the future, rather than leaving this
    // thread waiting for ever (and the runtime's end, which joins it).
    if (!backend_->post([task = std::move(task)] { (*task)(); })) {
      return fail("the event loop has stopped");
    }
    try {
      return future.get();
    } catch (const std::future_error&) {
      return fail("the event loop has stopped");
    }
  }

  // Main thread: the window must exist.
  Result<void> check_window(std::string_view label) const;

  // Any thread: queues a protocol message for a page (dropped when the window
  // or that page is gone). `message_text` is script-safe JSON text (made by
  // script_json or script_safe on the calling thread, never the main one).
  void deliver(std::string label, std::uint64_t generation, std::string message_text);

  Result<void> emit(std::optional<std::string> label, std::string_view event, const Json& payload);
  void request_exit(std::optional<int> code, bool restart);
  Result<Window> create_window(WindowConfig config);

  bool manage(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> state(std::type_index type) const;

  // BackendHost.
  void on_started() override;
  void on_page_message(std::string_view label, std::string_view text, bool app_origin) override;
  void on_oversized_page_message(std::string_view label, std::string_view prefix,
                                 bool app_origin) override;
  void on_unreadable_page_message(std::string_view label, std::string_view prefix,
                                  const std::string& reason, bool app_origin) override;
  void on_page_loading(std::string_view label) override;
  bool on_close_requested(std::string_view label) override;
  void on_focus_changed(std::string_view label, bool focused) override;
  void on_window_destroyed(std::string_view label) override;
  void on_menu_item(std::string_view id) override;
  void on_quit_requested() override;
  void on_second_instance(std::vector<std::string> args, std::string cwd) override;
  Result<ServedAsset> on_asset_request(std::string_view path) override;
  std::string content_security_policy() override;

  // Framework commands (framework_commands.cpp); main thread.
  void run_framework_command(const std::string& label, const std::string& key, const Json& args,
                             const Responder& responder, bool app_origin);

  // Constant after construction.
  std::unique_ptr<Backend> backend_;
  const AppContext context_;
  const std::vector<std::string> args_;
  const Handlers handlers_;
  const std::set<Service> services_;
  Menu menu_;
  bool has_menu_ = false;

  std::atomic<bool> restart_{false};
  std::atomic<bool> loop_ended_{false};
  // A menu change has posted the menu's new state to the backend, which has
  // not taken it yet: later changes ride along (a change of language renames
  // ten entries, and each new state rebuilds every window's menu bar). The
  // posted task clears it before it reads the menu (under the menu's mutex),
  // so a change the read may miss finds it clear and posts again.
  std::atomic<bool> menu_posted_{false};

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;  // guarded by mutex_
  std::shared_ptr<Runtime> runtime_;                                   // guarded by mutex_

  // Main thread only.
  struct WindowState {
    WindowConfig config;
    std::uint64_t generation = 1;  // bumped for every new document
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
  };
  std::map<std::string, WindowState, std::less<>> windows_;
  std::function<void(App&, RunEvent&)> on_run_event_;
  bool exiting_ = false;
  bool started_ = false;

 private:
  void dispatch_invoke(std::string_view label, Json message, bool app_origin);
  // A message that could not be read: logged, and answered with `reason`
  // when it is an invoke from the program's own page whose id can be found.
  void refuse_page_message(std::string_view label, std::string_view text,
                           const std::string& reason, bool app_origin);
  void window_event(std::string_view label, WindowEvent& event);
  void run_event(RunEvent& event);
  std::size_t workers_;
  std::size_t blocking_;
};

// Whether an event name is acceptable: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

}  // namespace tessarine::framework::detail
