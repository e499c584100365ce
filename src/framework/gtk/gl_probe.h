#pragma once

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

}  // namespace tessarine::framework::gtk
