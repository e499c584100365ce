#include "lib/setup.h"

#include <future>
#include <utility>

#include "lib/names.h"
#include "updates/updates.h"

namespace tessarine::lib {

namespace {

// Runs `init` on the runtime and waits for it on the calling thread.
std::shared_ptr<analytics::Analytics> init_on_runtime(framework::App& app,
                                                      const Subsystems& subsystems) {
  auto runtime = app.runtime();
  if (!runtime) return subsystems.init_analytics(app);
  auto task = std::make_shared<std::packaged_task<std::shared_ptr<analytics::Analytics>()>>(
      [app, init = subsystems.init_analytics]() mutable { return init(app); });
  auto result = task->get_future();
  runtime->spawn([task] { (*task)(); });
  std::shared_ptr<analytics::Analytics> state;
  try {
    state = result.get();
  } catch (...) {
    // A set-up that cannot work gives the inert state, never a failure.
  }
  return state ? state : std::make_shared<analytics::Analytics>();
}

// Runs `load` on the blocking pool and returns once it has called its
// argument (it holds the locks of the state it fills) or has returned. With
// no runtime it runs here.
void load_off_main_thread(framework::App& app,
                          std::function<void(const std::function<void()>& locked)> load) {
  auto runtime = app.runtime();
  if (!runtime) {
    load({});
    return;
  }
  auto held = std::make_shared<std::promise<void>>();
  auto waited = held->get_future();
  runtime->spawn_blocking([load = std::move(load), held] {
    bool told = false;
    const std::function<void()> locked = [&] {
      if (!std::exchange(told, true)) held->set_value();
    };
    load(locked);
    locked();
  });
  waited.wait();
}

}  // namespace

void setup_app(framework::App& app, const std::shared_ptr<api::Api>& api,
               const std::shared_ptr<ai::AiState>& ai_state, const Subsystems& subsystems) {
  auto analytics_state = init_on_runtime(app, subsystems);
  analytics::enqueue_event(*analytics_state, analytics::Event{analytics::AppStarted{}});
  app.manage(analytics_state);

  install_panic_hook(app, subsystems.capture_panic);

  // The files are read off the main thread; the window does not wait for them.
  if (auto roaming = app.roaming_data_dir()) {
    load_off_main_thread(app, [ai_state, folder = *roaming, load = subsystems.load_ai_exclusions](
                                  const std::function<void()>& locked) {
      load(ai_state->excluded_paths, folder, locked);
    });
  }
  if (auto local = app.local_data_dir()) {
    load_off_main_thread(app, [ai_state, folder = *local, load = subsystems.load_answer_cache](
                                  const std::function<void()>& locked) {
      load(*ai_state, folder, locked);
    });
  }

  api::set_scan_finished_callback(*api, [app] { emit_scan_finished(app); });
  api::set_scan_record_callback(
      *api, [app, report = subsystems.report_scan_still_running](
                const api::StillRunningRecord& record) mutable { report(app, record); });

  app.manage(api);
  app.manage(ai_state);
  app.manage(subsystems.admin_prompts);
  app.manage(subsystems.admin_running);
  auto updates = std::make_shared<updates::Updates>();
  updates->cancel = subsystems.admin_prompts;
  app.manage(updates);
}

void emit_scan_finished(const framework::App& app) { (void)app.emit(kScanFinishedEvent, nullptr); }

void on_second_instance(framework::App& app, std::vector<std::string>, std::string) {
  auto main = app.window(kMainWindow);
  if (!main) return;
  (void)main->unminimize();
  (void)main->set_focus();
}

}  // namespace tessarine::lib
