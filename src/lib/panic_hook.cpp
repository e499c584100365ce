#include "lib/panic_hook.h"

namespace tessarine::lib {

void install_panic_hook(framework::App app, CapturePanic capture) {
  panicking::Hook previous = panicking::take_hook();
  // Not inlined, so that the report recognises this closure in its stack
  // trace and leaves it out.
  panicking::set_hook([app = std::move(app), capture, previous = std::move(previous)](
                          const panicking::PanicInfo& info) __attribute__((noinline)) {
    framework::App handle = app;
    capture(handle, info);
    previous(info);
  });
}

}  // namespace tessarine::lib
