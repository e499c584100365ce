#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "analytics/analytics.h"
#include "api/api.h"
#include "framework/app.h"

// What closing a window means and how the process ends. Every exit request is
// held back until the exit task has run once: closing analytics events
// queued, the analytics queue flushed for a bounded time, a pending update
// installer started; then the application exits with the first request's code.
namespace tessarine::lib {

// The exit stage: only rises, 0 -> 1 -> 2.
using ExitStage = std::atomic<std::uint8_t>;
inline constexpr std::uint8_t kNoExitYet = 0;
inline constexpr std::uint8_t kExitTaskRunning = 1;
inline constexpr std::uint8_t kExitAllowed = 2;

inline constexpr std::chrono::milliseconds kExitFlushLimit{2000};

struct ExitOptions {
  // How long the exit task waits for the analytics flush.
  std::chrono::milliseconds flush_limit = kExitFlushLimit;
  std::function<void(framework::App&)> start_update_installer;
};

// Window events (main thread): closing `main` asks for an exit with code 0
// and lets the window close; closing `settings` is prevented and the window
// hidden (a failure is logged "couldn't dismiss settings: <error>"); other
// windows and other events are left alone.
void on_window_event(framework::Window& window, framework::WindowEvent& event);

// Run events (main thread): an exit request passes once the stage is 2;
// otherwise it is held back, and the first one (stage 0 -> 1) queues the
// closing events and starts the exit task with its code.
void on_run_event(const std::shared_ptr<ExitStage>& stage, const ExitOptions& options,
                  framework::App& app, framework::RunEvent& event);

// The exit task (runtime): waits for the analytics flush at most
// options.flush_limit, starts a pending update installer, sets the stage to 2
// and asks to exit with `code` (0 when none). A fault anywhere in it still
// ends in stage 2 and the exit request.
void exit_task(framework::App app, std::shared_ptr<ExitStage> stage, std::optional<int> code,
               ExitOptions options);

// The closing events.
[[nodiscard]] analytics::Event scan_cancelled_event(const api::ScanInProgress& scan);
[[nodiscard]] analytics::Event app_closed_event(bool scan_in_progress,
                                                std::chrono::steady_clock::duration session);

}  // namespace tessarine::lib
