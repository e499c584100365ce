#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/app.h"

// The panic hook: a fault that ends the process (std::terminate, for instance
// an exception that nothing caught) is first reported, then handled as before
// the hook was installed.
namespace tessarine::lib {

using CapturePanic = std::function<void(framework::App&, std::string_view what)>;

// Installs a terminate handler that, on the faulting thread, calls
// `capture(app, what)` and then always the handler installed before it
// (std::abort when there was none). Stays installed until the process ends;
// installing again chains onto the previous hook. A fault inside `capture`
// goes straight to the previous handler.
void install_panic_hook(framework::App app, CapturePanic capture);

// What is known of the fault being handled: the message of the exception in
// flight, or a fixed text when there is none.
[[nodiscard]] std::string panic_description();

}  // namespace tessarine::lib
