#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/state.h"
#include "api/api.h"
#include "framework/app.h"
#include "framework/backend.h"
#include "framework/config.h"
#include "fs/platform.h"
#include "lib/exit.h"
#include "lib/setup.h"

// Application start-up: the logging subscriber, the shared Api state, the
// application assembled on the framework in a fixed order, the application
// context built on a thread of its own, and the event loop.
namespace tessarine::lib {

// The performance mark the start screen makes once its first frame is
// painted (ui/src/start/StartScreen.tsx); a test build started with
// "--exit-after-first-paint" prints "first-paint" then and quits.
inline constexpr const char* kStartFramePaintedMark = "tessarine:start-frame-painted";

// The context thread's stack: 8 MiB.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

enum class ContextFault {
  ThreadNotStarted,  // the thread (with that stack) could not be created
  BuildFailed,       // building the context faulted on the thread
};

// Runs `build` on a new thread with a stack of `stack_bytes` and waits for
// it. A fault (exception) inside `build` is reported, not propagated.
[[nodiscard]] std::expected<framework::AppContext, ContextFault> build_context_on_thread(
    const std::function<framework::AppContext()>& build,
    std::size_t stack_bytes = kContextThreadStack);

// Everything start-up is given. main() passes the real parts; tests their own.
struct Startup {
  std::unique_ptr<framework::Backend> backend;
  std::vector<std::string> args;  // the process's arguments, program path first
  std::shared_ptr<fs::Platform> platform;
  std::function<framework::AppContext()> build_context;
  Subsystems subsystems;
  std::chrono::milliseconds exit_flush_limit = kExitFlushLimit;
  std::size_t worker_threads = 0;  // 0: the runtime's defaults
  std::size_t blocking_threads = 0;
  // Routes the toolkit's own log messages through the subscriber; run()
  // calls it right after installing the subscriber.
  std::function<void()> route_toolkit_logs;
};

// An application that is built and ready to run.
struct Application {
  framework::App app;
  std::shared_ptr<api::Api> api;
  std::shared_ptr<ai::AiState> ai;
  ExitOptions exit;
};

// Why start-up stopped; the process then ends with kStartFaultExitCode.
struct StartFault {
  std::string message;
};
inline constexpr int kStartFaultExitCode = 101;

// Start-up after the logging subscriber, on the main thread: creates the Api
// state and the AI state (its backend from the environment); assembles the
// builder: single instance (on_second_instance), the menu builder, the
// menu-event and window-event handlers, the clipboard, notification, dialog
// and macOS-permission services, the updater plugin unless
// APP_SANDBOX_CONTAINER_ID is set (read once here), the setup hook and the
// command dispatcher; builds the context on its 8 MiB thread; builds the
// application.
[[nodiscard]] std::expected<Application, StartFault> build_application(Startup startup);

// Creates the exit stage (0) and runs the event loop until the application
// exits, then stops the scan's background threads (api::stop_background_work:
// a walk in progress is cancelled and joined); the exit code. Main thread.
int run_application(Application& application);

// The whole application: installs the logging subscriber (filter from the
// environment, info and above by default), then build_application and
// run_application. A start-up fault writes its message to standard error and
// gives kStartFaultExitCode before any window exists.
int run(Startup startup);

}  // namespace tessarine::lib
