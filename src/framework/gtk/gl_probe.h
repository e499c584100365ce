#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "base/error.h"

// Asks the system's GL which renderer it would use, without a window: an EGL
// display of Mesa's surfaceless platform (else of the first EGL device), an
// OpenGL ES context made current without a surface, and its GL_RENDERER.
namespace tessarine::framework::gtk {

// The GL_RENDERER string, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)" or
// "Mesa Intel(R) UHD Graphics 620 (KBL GT2)". Fails when no display can be
// initialised or no context made current (no GL at all).
//
// Any thread; it loads the GL driver, which takes tens to hundreds of
// milliseconds, so start-up runs it on a thread of its own. The display is
// left initialised: the web engine initialises the same driver in this
// process, and terminating the display would unload it only for the engine
// to load it again.
[[nodiscard]] Result<std::string> probe_gl_renderer();

// A probe's answer and how long it took.
struct GlProbeAnswer {
  Result<std::string> renderer;
  std::chrono::milliseconds took{};
};

// In a build made for testing, this environment variable set to "hang" makes
// start_gl_probe's probe never return, as a driver that hangs in it would.
inline constexpr const char* kGlProbeTestVariable = "TESSARINE_TEST_GL_PROBE";

// Runs `probe` (probe_gl_renderer when empty) on a detached thread and gives
// its answer through the future. Nothing waits for the thread: dropping the
// future leaves the probe to end on its own, and the answer lands in the
// future's shared state either way. Any thread.
//
// While it loads the GL driver the probe holds the C library's loader lock,
// which creating a thread or loading a library on any other thread waits
// for meanwhile.
[[nodiscard]] std::future<GlProbeAnswer> start_gl_probe(
    std::function<Result<std::string>()> probe = {});

// True while a probe that start_gl_probe started has not returned. Any
// thread. The process's end waits for a probe that is still loading the GL
// driver (the C library's teardown takes the loader's lock, the driver's own
// teardown its locks), so a program that ends while one runs ends without
// that teardown.
[[nodiscard]] bool gl_probe_running();

// What a program's `main` returns: `code` when no probe runs. While one still
// runs (a driver that hangs, or a second start that handed over before its
// probe ended), the standard streams are flushed and the process ends at
// once with `code`, without the teardown that would wait for the probe or
// race its driver's. Main thread, once the program is done.
[[nodiscard]] int end_code(int code);

}  // namespace tessarine::framework::gtk
