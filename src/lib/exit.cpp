/*
 * Decides what a window close means and walks the process through its exit. Closing the main
 * window asks for an exit; on_run_event holds that request back, queues the closing events and
 * starts exit_task. The task ends in ExitEnd::finish, which raises the shared stage to 2 and asks
 * to exit again, and this time the request passes. The stage is the only thing that tells the
 * first request, repeated ones and the final one apart.
 */
#include "lib/exit.h"

#include "base/log.h"
#include "lib/names.h"
#include "lib/texts.h"

namespace tessarine::lib {

void on_window_event(framework::Window& window, framework::WindowEvent& event) {
  if (event.kind != framework::WindowEvent::Kind::CloseRequested) return;
  log::debug(kLogTarget, "close requested", {{"window", window.label()}});
  if (window.label() == kMainWindow) {
    window.app().exit(0);
  } else if (window.label() == kSettingsWindow) {
    // The close is prevented before hiding, so if hiding fails the window simply stays open and
    // the failure is logged.
    event.prevent_close();
    if (auto hidden = window.hide(); !hidden) {
      log::error(kLogTarget, std::string(texts::kDismissSettingsFailed) + hidden.error().message());
    }
  }
}

analytics::Event scan_cancelled_event(const api::ScanInProgress& scan) {
  return {analytics::ScanCancelledProperties{
      .reason = analytics::ScanCancelReason::AppClosed,
      .scanned_bytes = scan.scanned_bytes,
      .volume_used_bytes = scan.volume_used_bytes,
  }};
}

// The session is cut to whole milliseconds, so 1,999,999 microseconds count as 1999. A negative
// duration becomes 0, since the cast to unsigned would otherwise turn it into a huge number.
analytics::Event app_closed_event(bool scan_in_progress,
                                  std::chrono::steady_clock::duration session) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(session).count();
  return {analytics::AppClosedProperties{
      .scan_in_progress = scan_in_progress,
      .session_duration_ms = static_cast<std::uint64_t>(ms < 0 ? 0 : ms),
  }};
}

void on_run_event(const std::shared_ptr<ExitStage>& stage, const ExitOptions& options,
                  framework::App& app, framework::RunEvent& event) {
  if (event.kind != framework::RunEvent::Kind::ExitRequested) return;
  const std::uint8_t current = stage->load(std::memory_order_acquire);
  log::debug(kLogTarget, "exit requested",
             {{"code", event.code ? std::to_string(*event.code) : "none"},
              {"stage", std::to_string(current)}});
  // Must come before prevent_exit, or the request made by the finished exit task would be held
  // back too.
  if (current == kExitAllowed) return;
  event.prevent_exit();
  std::uint8_t expected = kNoExitYet;
  // Only the request that moves the stage from 0 to 1 goes on. If a request with code 0 is
  // followed by one with code 3 while the task runs, the second is held back here and its code is
  // dropped.
  if (!stage->compare_exchange_strong(expected, kExitTaskRunning, std::memory_order_acq_rel)) {
    return;  // the exit task already runs
  }

  // The closing events are best effort: whatever happens here, the exit task
  // starts, or the stage would stay at 1 and every exit be held back.
  try {
    // Stays empty when there is no Api state or no running scan; then no cancel event is sent and
    // the close event reports scan_in_progress as false.
    std::optional<api::ScanInProgress> scan;
    if (auto api = app.state<api::Api>()) scan = api::scan_in_progress_info(*api);
    if (auto analytics_state = app.state<analytics::Analytics>()) {
      if (scan) analytics::enqueue_event(*analytics_state, scan_cancelled_event(*scan));
      analytics::enqueue_event(*analytics_state,
                               app_closed_event(scan.has_value(), analytics_state->clock() -
                                                                      analytics_state->started_at));
    }
  } catch (const std::exception& e) {
    log::error(kLogTarget, "couldn't send the closing events", {{"error", e.what()}});
  }

  auto runtime = app.runtime();
  if (runtime) {
    // The event is a reference owned by the caller, so its code is copied into the task, which may
    // run after this function has returned.
    runtime->spawn(
        [app, stage, code = event.code, options] { exit_task(app, stage, code, options); });
  } else {
    exit_task(app, stage, event.code, options);
  }
}

namespace {

// The end of the exit task; runs once, whichever comes first of the flush and
// the time limit.
struct ExitEnd {
  ExitEnd(framework::App app, std::shared_ptr<ExitStage> stage, std::optional<int> code,
          std::function<void(framework::App&)> start_update_installer)
      : app(std::move(app)),
        stage(std::move(stage)),
        code(code),
        start_update_installer(std::move(start_update_installer)) {}

  framework::App app;
  std::shared_ptr<ExitStage> stage;
  std::optional<int> code;
  std::function<void(framework::App&)> start_update_installer;
  // Set by the first caller of finish. The timer and the flush may call it from different threads,
  // which is why it is atomic.
  std::atomic<bool> done{false};

  void finish() {
    // exchange returns the old value: the first caller sees false and goes on, a later one sees
    // true and leaves, so the installer is not started twice.
    if (done.exchange(true, std::memory_order_acq_rel)) return;
    try {
      // An empty function means there is no installer to start. Exceptions stop here so that the
      // two steps below, which let the process end, are still reached.
      if (start_update_installer) start_update_installer(app);
    } catch (const std::exception& e) {
      log::error(kLogTarget, "the exit task failed", {{"error", e.what()}});
    } catch (...) {
      log::error(kLogTarget, "the exit task failed");
    }
    // Stored before app.exit, because the request that call makes is let through only when it
    // finds stage 2.
    stage->store(kExitAllowed, std::memory_order_release);
    log::debug(kLogTarget, "exit task done", {{"code", std::to_string(code.value_or(0))}});
    app.exit(code.value_or(0));
  }
};

}  // namespace

void exit_task(framework::App app, std::shared_ptr<ExitStage> stage, std::optional<int> code,
               ExitOptions options) {
  // Shared by the timer and the flush callback, so it lives until the later of the two has let go
  // of it.
  auto end = std::make_shared<ExitEnd>(app, stage, code, options.start_update_installer);
  try {
    auto analytics_state = app.state<analytics::Analytics>();
    auto runtime = app.runtime();
    // Without analytics there is nothing to flush, and without a runtime there is no timer to
    // bound the wait, so the exit goes on at once.
    if (!analytics_state || !runtime) {
      end->finish();
      return;
    }
    // The timer's handle is dropped: an unfinished flush is abandoned.
    (void)runtime->after(options.flush_limit, [end] { end->finish(); });
    // Started after the timer, so the limit also covers time spent inside this call.
    analytics::flush_analytics(analytics_state, [end] { end->finish(); });
  } catch (const std::exception& e) {
    log::error(kLogTarget, "the exit task failed", {{"error", e.what()}});
    // Harmless if the timer or the flush has already finished the exit, as the second call returns
    // at once.
    end->finish();
  } catch (...) {
    log::error(kLogTarget, "the exit task failed");
    end->finish();
  }
}

}  // namespace tessarine::lib
