#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/admin_launch.h"
#include "ai/answer_cache.h"
#include "ai/files.h"
#include "ai/state.h"
#include "analytics/analytics.h"
#include "analytics/exception/report.h"
#include "api/api.h"
#include "api/progress_watcher.h"
#include "framework/app.h"
#include "lib/panic_hook.h"
#include "settings_window/settings_window.h"
#include "updates/updates.h"

// The setup hook and the shared state it hands to the framework, the
// single-instance callback and the scan-finished emitter.
namespace tessarine::lib {

// The other subsystems as the shell calls them. The defaults are the real
// ones; tests replace single entries to observe or provoke.
struct Subsystems {
  std::function<std::shared_ptr<analytics::Analytics>(framework::App&)> init_analytics =
      analytics::init_analytics;
  CapturePanic capture_panic = analytics::capture_panic;
  // Loads run off the main thread; each calls its last argument once it
  // holds the locks of the state it fills (see ai::load_ai_exclusions).
  std::function<void(ai::AiExclusions&, const std::filesystem::path&,
                     const std::function<void()>& locked)>
      load_ai_exclusions = ai::load_ai_exclusions;
  std::function<void(ai::AiState&, const std::filesystem::path&,
                     const std::function<void()>& locked)>
      load_answer_cache = ai::load_answer_cache;
  std::function<void(framework::App&, const api::StillRunningRecord&)> report_scan_still_running =
      analytics::report_scan_still_running;
  std::function<void(framework::App&)> start_update_installer = updates::start_update_installer;
  std::function<Result<framework::Menu>(framework::App&)> build_app_menu =
      settings_window::build_app_menu;
  std::function<void(framework::App&, const framework::MenuEvent&)> on_menu_event =
      settings_window::on_menu_event;
  // Calls off the requests for administrator rights whose password prompt
  // shows (admin_prompt_cancel); the platform's administrator measurement
  // and the updates state take their tokens from it.
  std::shared_ptr<StopSwitch> admin_prompts = std::make_shared<StopSwitch>();
  // Told when the administrator measurement's child runs with the rights
  // (the platform's launcher calls it); measure_admin_only listens.
  std::shared_ptr<access::AdminRunningSignal> admin_running = std::make_shared<access::AdminRunningSignal>();
};

// The setup hook (main thread, once, before any run event, menu event or
// invoke): creates the analytics state on the runtime and waits for it,
// enqueues app_started, manages the analytics state, installs the panic hook,
// starts loading the AI exclusions (roaming folder) and the AI answer cache
// (local folder) into `ai_state` on the blocking pool when the folders resolve
// (waiting only until each load holds its locks, so that a command using
// them waits for the load instead of seeing an empty state), connects the
// scan-finished and scan-record slots of `api` to the application, manages
// `api`, `ai_state`, the admin prompts' switch, the admin running signal
// and a new Updates state that
// takes its tokens from that switch. Cannot fail.
void setup_app(framework::App& app, const std::shared_ptr<api::Api>& api,
               const std::shared_ptr<ai::AiState>& ai_state, const Subsystems& subsystems);

// Emits `scan-finished` with payload null to every window; the outcome is not
// examined. Any thread.
void emit_scan_finished(const framework::App& app);

// A second start of the program: the window `main`, when it exists, is
// unminimised and then focused; failures are ignored. Main thread.
void on_second_instance(framework::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace tessarine::lib
