#pragma once

#include <memory>
#include <string>

#include "framework/backend.h"

// The real backend: GTK 3 windows with WebKitGTK 4.1 web views, a
// GtkApplication for single instance (D-Bus name = the identifier), pages
// served from the embedded assets over the "tessarine" scheme with a content
// security policy, one web context whose data (local storage) lives under the
// local application-data folder, notifications and taskbar progress over
// D-Bus. This header includes no toolkit header.
namespace tessarine::framework::gtk {

struct Options {
  // Allow a WebDriver session (WebKitWebDriver) to drive the program: the web
  // views are created under automation and the session gets the window
  // "main". Only for tests: the program sets it from "--automation".
  bool automation = false;
  // Not empty: the page of the window "main" is timed to its first paint
  // (a test build's "--exit-after-first-paint"). Once that page makes the
  // performance mark of this name, the program prints the line "first-paint"
  // on standard output and quits as if asked to.
  std::string first_paint_mark = {};
};

// What run() returns, before anything else is done, when no display can be
// opened (none set, or one that cannot be reached); it has then said so on
// standard error (texts::no_display).
inline constexpr int kNoDisplayExitCode = 1;

[[nodiscard]] std::unique_ptr<Backend> make_backend(Options options = {});

}  // namespace tessarine::framework::gtk
