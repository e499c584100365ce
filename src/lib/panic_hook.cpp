#include "lib/panic_hook.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace tessarine::lib {

namespace {

struct Hook {
  framework::App app;
  CapturePanic capture;
  std::terminate_handler previous;
};

// A terminate handler is a plain function, so the hooks live for the process.
std::mutex g_hooks_mutex;
std::vector<Hook>* g_hooks = nullptr;  // guarded by g_hooks_mutex; never freed
thread_local bool g_in_hook = false;

void on_terminate();

// Runs hook `index`, then what was installed before it.
[[noreturn]] void run_hook(const std::vector<Hook>& hooks, std::size_t index) {
  const Hook& hook = hooks[index];
  try {
    framework::App app = hook.app;
    hook.capture(app, panic_description());
  } catch (...) {
    // The report failed: the previous handling still runs.
  }
  if (hook.previous == &on_terminate && index > 0) run_hook(hooks, index - 1);
  if (hook.previous != nullptr && hook.previous != &on_terminate) hook.previous();
  std::abort();
}

void on_terminate() {
  if (g_in_hook) std::abort();
  g_in_hook = true;
  std::vector<Hook> hooks;
  {
    std::lock_guard lock(g_hooks_mutex);
    if (g_hooks != nullptr) hooks = *g_hooks;
  }
  if (hooks.empty()) std::abort();
  run_hook(hooks, hooks.size() - 1);
}

}  // namespace

std::string panic_description() {
  if (auto in_flight = std::current_exception()) {
    try {
      std::rethrow_exception(in_flight);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "an exception of unknown type";
    }
  }
  return "terminate called without an active exception";
}

void install_panic_hook(framework::App app, CapturePanic capture) {
  std::lock_guard lock(g_hooks_mutex);
  if (g_hooks == nullptr) g_hooks = new std::vector<Hook>();
  g_hooks->push_back(Hook{std::move(app), std::move(capture), std::get_terminate()});
  std::set_terminate(&on_terminate);
}

}  // namespace tessarine::lib
