/*
 * Opens an EGL display, makes a windowless context current on it and reads the renderer's name,
 * turning each failed step into an error text. GlProbe runs that query on a thread and gets the
 * result back through a promise and future pair. A process-wide counter ties the rest together:
 * starting a thread raises it, and the two places that join one lower it. A detached thread
 * therefore leaves it raised, which end_code reads at the program's end to choose between
 * returning and exiting at once.
 */
#include "framework/gtk/gl_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "base/thread_name.h"
#include "framework/build_kind.h"

namespace tessarine::framework::gtk {
namespace {

// GlProbe threads started and not joined, in this process.
std::atomic<int> g_threads_left{0};

// A probe that never returns (kGlProbeTestVariable).
Result<std::string> hanging_probe() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// From GLES2/gl2.h; the function is looked up through EGL, so this file
// needs no GL library of its own.
constexpr unsigned kGlRenderer = 0x1F01;
using GetString = const unsigned char* (*)(unsigned);

// Compares whole space-separated words, since a plain substring search would also accept a longer
// name that starts with `name`. With the list "EGL_A_x EGL_A", looking for "EGL_A" passes over the
// first word and matches the second. A null list, which eglQueryString returns on failure, counts
// as empty.
bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == rest.npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Must run straight after the failing call: eglGetError reports only this thread's latest EGL
// call, and reading it resets it. An error of 0x3008 gives "<what> failed (EGL error 0x3008)".
std::string egl_error(std::string_view what) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string(what) + " failed (EGL error " + code + ")";
}

// An initialised display: Mesa's surfaceless platform, else the first EGL
// device (drivers without that platform, such as NVIDIA's).
Result<EGLDisplay> open_display() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // The pointer alone proves little, as eglGetProcAddress may return a non-null address for a
  // function the implementation does not support; the extension list decides.
  if (get_platform_display == nullptr || !has_extension(client, "EGL_EXT_platform_base")) {
    return fail("EGL has no platform displays");
  }
  if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay display =
        get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) {
      return display;
    }
  }
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (query_devices != nullptr && has_extension(client, "EGL_EXT_platform_device")) {
    std::array<EGLDeviceEXT, 1> devices{};
    EGLint count = 0;
    if (query_devices(1, devices.data(), &count) == EGL_TRUE && count > 0) {
      EGLDisplay display = get_platform_display(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr);
      if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) {
        return display;
      }
    }
  }
  return fail(egl_error("initialising an EGL display"));
}

}  // namespace

Result<std::string> probe_gl_renderer() {
  auto display = open_display();
  if (!display) return fail(display.error());
  const char* extensions = eglQueryString(*display, EGL_EXTENSIONS);
  if (!has_extension(extensions, "EGL_KHR_surfaceless_context")) {
    return fail("the EGL display cannot make a context current without a surface");
  }
  // The bound API is per-thread state and decides which kind of context eglCreateContext makes, so
  // this comes before it.
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return fail(egl_error("binding OpenGL ES"));
  EGLConfig config = nullptr;  // EGL_NO_CONFIG_KHR
  if (!has_extension(extensions, "EGL_KHR_no_config_context")) {
    const std::array<EGLint, 3> wanted = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint count = 0;
    // Finding no match still returns EGL_TRUE, hence the separate test of the count.
    if (eglChooseConfig(*display, wanted.data(), &config, 1, &count) != EGL_TRUE || count == 0) {
      return fail(egl_error("choosing an EGL configuration"));
    }
  }
  const std::array<EGLint, 3> attributes = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(*display, config, EGL_NO_CONTEXT, attributes.data());
  if (context == EGL_NO_CONTEXT) return fail(egl_error("creating an OpenGL ES context"));

  // This error stands when glGetString cannot be found or returns null; the branches below replace
  // it otherwise.
  Result<std::string> renderer = fail("no GL renderer string");
  if (eglMakeCurrent(*display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    renderer = fail(egl_error("making the context current"));
  } else {
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* text = get_string != nullptr ? get_string(kGlRenderer) : nullptr;
    // Copied while the context is still current, because the text belongs to the GL.
    if (text != nullptr) renderer = std::string(reinterpret_cast<const char*>(text));
    // A context that is still current is only marked for deletion by eglDestroyContext, so it is
    // released first.
    eglMakeCurrent(*display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(*display, context);
  eglReleaseThread();
  return renderer;
}

GlProbe::GlProbe(std::function<Result<std::string>()> probe) {
  if (!probe) probe = probe_gl_renderer;
  if (test_override(kGlProbeTestVariable) == "hang") probe = hanging_probe;
  std::promise<GlProbeAnswer> promise;
  // Taken before the promise moves into the thread's closure, after which this one has no shared
  // state.
  answer_ = promise.get_future();
  // The thread touches nothing of this object, which may end before it.
  thread_ = std::thread([promise = std::move(promise), probe = std::move(probe)]() mutable {
    set_thread_name("tessarine-gl-probe");
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> renderer = probe();
    promise.set_value({std::move(renderer), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)});
  });
  // Counted only once the thread exists: if std::thread throws, nothing is left raised.
  g_threads_left.fetch_add(1);
}

GlProbe::~GlProbe() {
  // Not joinable means answer_within has already joined the thread and emptied `answer_`, on which
  // wait_for must not be called.
  if (!thread_.joinable()) return;
  if (answer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    thread_.join();
    g_threads_left.fetch_sub(1);
  } else {
    thread_.detach();
  }
}

std::optional<GlProbeAnswer> GlProbe::answer_within(std::chrono::milliseconds limit) {
  // A timeout leaves the future untouched, so a later call can still get the answer; get() below
  // makes it invalid, which is what turns further calls away.
  if (!answer_.valid() || answer_.wait_for(limit) != std::future_status::ready) return std::nullopt;
  GlProbeAnswer answer = answer_.get();
  // What is left of the thread after its answer ends at once.
  thread_.join();
  g_threads_left.fetch_sub(1);
  return answer;
}

bool gl_probe_threads_left() { return g_threads_left.load() > 0; }

int end_code(int code) {
  if (!gl_probe_threads_left()) return code;
  // std::_Exit need not write out buffered stream data, so it is flushed beforehand.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tessarine::framework::gtk
