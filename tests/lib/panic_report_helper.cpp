// A program that faults: started by panic_report_test. It runs the
// application's setup hook on the headless backend (analytics as the
// environment configures it: TESSARINE_POSTHOG_KEY, TESSARINE_POSTHOG_HOST,
// XDG_CONFIG_HOME), then faults on a thread of its own, as its first
// argument says:
//   throw  an exception escapes the thread (std::terminate);
//   panic  an explicit panic whose exception then escapes the thread.
// Either way the process ends by the panic handling that was in place
// before the hook (std::abort).

#include <cstdio>
#include <stdexcept>
#include <string>

#include "ai/state.h"
#include "api/api.h"
#include "base/panic.h"
#include "base/thread_owner.h"
#include "framework/app.h"
#include "framework/config.h"
#include "framework/headless/headless_backend.h"
#include "fs/platform.h"
#include "lib/setup.h"

namespace {

[[gnu::noinline]] void rebuild_index(const std::string& mode) {
  if (mode == "panic") tessarine::panic("the index lost its root in /home/ana/Photos");
  throw std::runtime_error("index broken at /home/ana/Photos/x.db");
}

}  // namespace

int main(int argc, char** argv) {
  namespace fw = tessarine::framework;
  if (argc != 2) {
    std::fputs("usage: panic_report_helper throw|panic\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  auto api = tessarine::api::new_api(tessarine::fs::make_platform());
  auto ai_state = std::make_shared<tessarine::ai::AiState>();
  // The faulting thread is never joined: the process ends while it runs.
  auto* threads = new tessarine::ThreadOwner();

  fw::Builder builder(std::make_unique<fw::headless::HeadlessBackend>(), {"panic_report_helper"});
  builder.setup([api, ai_state, threads, mode](fw::App& app) {
    tessarine::lib::setup_app(app, api, ai_state, tessarine::lib::Subsystems{});
    (void)threads->start("fault", [mode](std::stop_token) { rebuild_index(mode); });
  });
  static const fw::AssetTable no_assets;
  auto built = builder.build(fw::build_app_context(no_assets));
  if (!built) return 3;
  return built->run();
}
