#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
  // The most files the process may have open (its hard limit, as
  // fs::raise_open_file_limit answers it); nothing when unlimited or unknown.
  std::optional<std::uint64_t> open_file_limit = std::nullopt;
};

// What run() returns, before anything else is done, when no display can be
// opened (none set, or one that cannot be reached); it has then said so on
// standard error (texts::no_display).
inline constexpr int kNoDisplayExitCode = 1;

// The open files the window needs: the program holds about 36 at once once
// its page is drawn in a desktop session (a window manager and the
// accessibility bus running), and its web view's processes pass more
// between them in their messages. For a user without CAP_SYS_RESOURCE or
// CAP_SYS_ADMIN the kernel refuses such a message (ETOOMANYREFS, "Too many
// references: cannot splice") while more descriptors than the sender's
// limit are in flight, counted over all of that user's processes; a message
// refused is lost and the page is never drawn. On a loaded machine (two busy loops a core)
// messages wait their turn and more of them are in flight at once: at 64
// the page stayed blank in every start (3 of 3, the refusal in the log),
// at 96 and 128 it was drawn in every one (4 and 15).
inline constexpr std::uint64_t kOpenFilesNeeded = 128;

// What run() returns, before any window is made, when the hard limit of open
// files (Options::open_file_limit) is below kOpenFilesNeeded; it has then
// said so on standard error and in a message dialog
// (texts::too_few_open_files).
inline constexpr int kTooFewOpenFilesExitCode = 1;

[[nodiscard]] std::unique_ptr<Backend> make_backend(Options options = {});

}  // namespace tessarine::framework::gtk
