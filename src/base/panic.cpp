#include "base/panic.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/thread_name.h"

namespace tessarine::panicking {

namespace {

// The hook lives for the process: a panic may come while static objects are
// being destroyed.
std::mutex g_hook_mutex;
Hook* g_hook = nullptr;  // guarded by g_hook_mutex; null: the default hook
std::once_flag g_route_terminate;
std::terminate_handler g_previous_terminate = nullptr;  // set once, before routing

// How many hooks run on this thread right now.
thread_local int t_hook_depth = 0;
thread_local bool t_in_terminate = false;

Hook current_hook() {
  std::lock_guard lock(g_hook_mutex);
  if (g_hook != nullptr) return *g_hook;
  return Hook(&default_hook);
}

bool is_panic(const std::exception_ptr& fault) {
  if (!fault) return false;
  try {
    std::rethrow_exception(fault);
  } catch (const Panic&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The frames of the panic machinery keep their own names in stack traces (the
// report drops them by name), so none of them is inlined into its caller.
[[gnu::noinline]] void run_hook(const PanicInfo& info) noexcept {
  const Hook hook = current_hook();
  ++t_hook_depth;
  try {
    hook(info);
  } catch (...) {
    // A hook that fails has done what it could; the panic goes on.
  }
  --t_hook_depth;
}

[[gnu::noinline]] void on_terminate() {
  if (t_in_terminate) std::abort();  // terminate inside the handler
  t_in_terminate = true;
  const std::exception_ptr fault = std::current_exception();
  if (!is_panic(fault)) run_hook(PanicInfo{payload_text(fault), std::nullopt});
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

Location location_of(const std::source_location& where) {
  return Location{where.file_name(), where.line(), where.column()};
}

}  // namespace

[[gnu::noinline]] void Hook::operator()(const PanicInfo& info) const {
  if (fn_) fn_->call(info);
}

void default_hook(const PanicInfo& info) {
  const std::string& name = current_thread_name();
  std::string text = "thread '" + (name.empty() ? std::string("<unnamed>") : name) + "' panicked";
  if (info.location) {
    text += " at " + info.location->file + ":" + std::to_string(info.location->line) + ":" +
            std::to_string(info.location->column);
  }
  text += ":\n" + info.message.value_or("panic") + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

Hook take_hook() {
  std::lock_guard lock(g_hook_mutex);
  if (g_hook == nullptr) return Hook(&default_hook);
  Hook taken = std::move(*g_hook);
  *g_hook = Hook(&default_hook);
  return taken;
}

void set_hook(Hook hook) {
  {
    std::lock_guard lock(g_hook_mutex);
    if (g_hook == nullptr) {
      g_hook = new Hook(std::move(hook));  // never freed, see above
    } else {
      *g_hook = std::move(hook);
    }
  }
  std::call_once(g_route_terminate, [] {
    g_previous_terminate = std::get_terminate();
    if (g_previous_terminate == &on_terminate) g_previous_terminate = nullptr;
    std::set_terminate(&on_terminate);
  });
}

[[gnu::noinline]] void panic(std::string message, std::source_location where) {
  const bool nested = t_hook_depth > 0;
  run_hook(PanicInfo{message, location_of(where)});
  if (nested) std::abort();  // unwinding out of a hook would leave it half done
  throw Panic(std::move(message));
}

[[gnu::noinline]] void report_caught(const std::exception_ptr& fault,
                                     std::source_location where) noexcept {
  if (!fault || is_panic(fault)) return;
  std::optional<std::string> message;
  try {
    message = payload_text(fault);
  } catch (...) {
    // No memory for the text: reported without it.
  }
  run_hook(PanicInfo{std::move(message), location_of(where)});
}

std::optional<std::string> payload_text(const std::exception_ptr& fault) {
  if (!fault) return std::nullopt;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tessarine::panicking
