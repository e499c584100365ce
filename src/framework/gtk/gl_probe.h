#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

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
// milliseconds, so start-up runs it on a thread of its own (GlProbe). The
// display is left initialised: the web engine initialises the same driver in
// this process, and terminating the display would unload it only for the
// engine to load it again.
[[nodiscard]] Result<std::string> probe_gl_renderer();

// A probe's answer and how long it took.
struct GlProbeAnswer {
  Result<std::string> renderer;
  std::chrono::milliseconds took{};
};

// In a build made for testing, this environment variable set to "hang" makes
// GlProbe's probe never return, as a driver that hangs in it would.
inline constexpr const char* kGlProbeTestVariable = "TESSARINE_TEST_GL_PROBE";

// A probe running on a thread that this object owns. Its owner's thread makes
// every call.
//
// While it loads the GL driver the probe holds the C library's loader lock,
// which creating a thread or loading a library on any other thread waits
// for meanwhile.
class GlProbe {
 public:
  // Starts `probe` (probe_gl_renderer when empty) on its thread.
  explicit GlProbe(std::function<Result<std::string>()> probe = {});
  // Joins the thread when its probe has returned. One whose probe has not (a
  // driver that hangs, or a program that ends before the probe has loaded
  // the driver) is left to the process's end: gl_probe_threads_left() then
  // stays true, and end_code ends the process without the libraries'
  // teardown, which would wait for the probe or race its driver's.
  ~GlProbe();
  GlProbe(const GlProbe&) = delete;
  GlProbe& operator=(const GlProbe&) = delete;

  // The answer, once the probe has returned within `limit`; its thread has
  // then been joined. None when it has not returned in time, and none once
  // the answer has been taken.
  [[nodiscard]] std::optional<GlProbeAnswer> answer_within(std::chrono::milliseconds limit);

 private:
  std::future<GlProbeAnswer> answer_;
  // Joined, or left to the process's end when its probe never returned; a
  // std::jthread's end would wait for such a probe for ever.
  std::thread thread_;
};

// True while the thread of some GlProbe of this process has not been
// joined: one still running, or one its owner has left (see ~GlProbe). Any
// thread.
[[nodiscard]] bool gl_probe_threads_left();

// What a program's `main` returns: `code` when every probe's thread has been
// joined. Otherwise the standard streams are flushed and the process ends at
// once with `code`, without the teardown (the C library's and the GL
// driver's) that would wait for the probe or run beside it. Main thread,
// once the program is done and its GlProbe owners have ended.
[[nodiscard]] int end_code(int code);

}  // namespace tessarine::framework::gtk
