#pragma once

#include "base/panic.h"
#include "framework/app.h"

// The panic hook of the application: every panic (base/panic.h) is first
// reported, then handled as before the hook was installed.
namespace tessarine::lib {

// What reports a panic, with the application it was installed for. A plain
// function: the hook calls it directly, so a stack trace taken inside it
// shows the hook as one frame.
using CapturePanic = void (*)(framework::App& app, const panicking::PanicInfo& info) noexcept;

// Takes the process's current panic hook as the previous hook and installs
// one that, on the panicking thread, calls `capture(app, info)` and then
// always the previous hook with the same information. Stays installed until
// the process ends; installing again chains onto the hook before.
void install_panic_hook(framework::App app, CapturePanic capture);

}  // namespace tessarine::lib
