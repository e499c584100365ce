/*
 * Turns a Startup into a running application and finally an exit code. Logging goes in first, so
 * the build steps can be logged; a failed build is printed and skips the event loop. The Api state
 * is shared between the setup hook and the returned Application, which is how run_application can
 * still stop background work once the loop has ended. The context is built by a short-lived thread
 * while the caller waits.
 */
#include "lib/startup.h"

#include <pthread.h>

#include <cstdio>
#include <optional>

#include "base/log.h"
#include "base/panic.h"
#include "base/thread_name.h"
#include "lib/dispatcher.h"
#include "lib/names.h"
#include "lib/texts.h"
#include "updates/updates.h"

namespace tessarine::lib {

namespace {

// Lives on the stack of build_context_on_thread and borrows the caller's build function. It needs
// no lock, because the caller touches it before pthread_create and after pthread_join.
struct ContextJob {
  const std::function<framework::AppContext()>* build = nullptr;
  std::optional<framework::AppContext> context;
};

// Catches whatever the build throws, since a C++ exception leaving a thread's start routine would
// end the process.
void* context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  set_thread_name("tessarine-context");
  try {
    // On a throw the context stays empty, which the waiting caller turns into BuildFailed.
    job->context = (*job->build)();
  } catch (...) {
    // A malformed compiled-in constant: reported like a panic through the
    // hook in place; start-up then stops.
    const std::exception_ptr fault = std::current_exception();
    log::error(kLogTarget, "building the application context failed",
               {{"error", panicking::payload_text(fault).value_or("unknown")}});
    panicking::report_caught(fault);
  }
  return nullptr;
}

}  // namespace

std::expected<framework::AppContext, ContextFault> build_context_on_thread(
    const std::function<framework::AppContext()>& build, std::size_t stack_bytes) {
  ContextJob job;
  job.build = &build;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(ContextFault::ThreadNotStarted);
  pthread_t thread;
  // A refused stack size short-circuits the creation, so the build never falls back to a thread
  // with the default stack.
  const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(&thread, &attr, context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::unexpected(ContextFault::ThreadNotStarted);
  // The join has to come before this function returns, since the thread writes into job on this
  // stack.
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(ContextFault::BuildFailed);
  return std::move(*job.context);
}

std::expected<Application, StartFault> build_application(Startup startup) {
  auto api = api::new_api(std::move(startup.platform));
  auto ai_state = std::make_shared<ai::AiState>(ai::backend_endpoint_from_environment(),
                                                ai::system_clock_seconds);
  const bool sandbox = sandboxed();

  framework::Builder builder(std::move(startup.backend), std::move(startup.args));
  builder.single_instance(on_second_instance);
  builder.menu(startup.subsystems.build_app_menu);
  builder.on_menu_event(startup.subsystems.on_menu_event);
  builder.on_window_event(on_window_event);
  builder.service(framework::Service::Clipboard)
      .service(framework::Service::Notifications)
      .service(framework::Service::Dialogs)
      .service(framework::Service::MacosPermissions);
  if (!sandbox) builder.plugin(std::string(updates::kUpdaterPlugin), updates::setup_updater);
  // The hook gets a copy of the subsystems, because start_update_installer is read from startup
  // again for the ExitOptions below. The copies still share one admin_prompts switch and one
  // admin_running signal, as both are shared pointers.
  builder.setup([api, ai_state, subsystems = startup.subsystems](framework::App& app) {
    setup_app(app, api, ai_state, subsystems);
  });
  builder.invoke_handler(invoke_handler);
  builder.runtime_threads(startup.worker_threads, startup.blocking_threads);

  log::debug(kLogTarget, "start-up: building the application context");
  auto context = build_context_on_thread(startup.build_context);
  if (!context) {
    return std::unexpected(StartFault{context.error() == ContextFault::ThreadNotStarted
                                          ? std::string(texts::kContextThreadFailed)
                                          : std::string(texts::kContextBuildFailed)});
  }

  log::debug(kLogTarget, "start-up: application context built");
  auto app = builder.build(std::move(*context));
  if (!app) {
    return std::unexpected(
        StartFault{std::string(texts::kBuildFailed) + ": " + app.error().chain()});
  }
  log::debug(kLogTarget, "start-up: application built");
  return Application{
      std::move(*app), std::move(api), std::move(ai_state),
      ExitOptions{startup.exit_flush_limit, startup.subsystems.start_update_installer}};
}

int run_application(Application& application) {
  // Held by shared pointer so that copies of the handler work on one stage.
  auto stage = std::make_shared<ExitStage>(kNoExitYet);
  const int code = application.app.run(
      [stage, options = application.exit](framework::App& app, framework::RunEvent& event) {
        on_run_event(stage, options, app, event);
      });
  // The windows are gone and the runtime has stopped: nothing reads the scan
  // any more.
  if (application.api) api::stop_background_work(*application.api);
  return code;
}

int run(Startup startup) {
  log::install_subscriber_from_env();
  if (startup.route_toolkit_logs) startup.route_toolkit_logs();
  auto application = build_application(std::move(startup));
  if (!application) {
    // The message goes through %s so that a percent sign in an error chain is not read as a
    // format.
    std::fprintf(stderr, "%s\n", application.error().message.c_str());
    std::fflush(stderr);
    return kStartFaultExitCode;
  }
  return run_application(*application);
}

}  // namespace tessarine::lib
