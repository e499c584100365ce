// Process entry: the administrator child mode or the desktop application.

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/admin_child.h"
#include "access/admin_launch.h"
#include "base/log.h"
#include "framework/app.h"
#include "framework/config.h"
#include "framework/embedded_assets.h"
#include "framework/embedded_window_icons.h"
#include "framework/gtk/gl_probe.h"
#include "framework/gtk/gtk_backend.h"
#include "fs/platform.h"
#include "fs/posix/posix_platform.h"
#include "lib/startup.h"
#include "updates/root_install.h"

namespace {

using tessarine::log::Level;

Level level_of(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return Level::Error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return Level::Warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return Level::Info;
  return Level::Debug;
}

// GLib, GTK and WebKit log through GLib's structured logging; their records
// go through the program's subscriber and filter, with the log domain as the
// target ("Gtk", "GLib-GObject", ...).
GLogWriterOutput write_toolkit_log(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                   gpointer) {
  auto text = [](const GLogField& field) {
    const char* value = static_cast<const char*>(field.value);
    if (value == nullptr) return std::string();
    return field.length < 0 ? std::string(value)
                            : std::string(value, static_cast<std::size_t>(field.length));
  };
  std::string domain = "toolkit";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") {
      domain = text(fields[i]);
    } else if (key == "MESSAGE") {
      message = text(fields[i]);
    }
  }
  tessarine::log::write(level_of(flags), domain, message);
  return G_LOG_WRITER_HANDLED;
}

void route_toolkit_logs() { g_log_set_writer_func(write_toolkit_log, nullptr, nullptr); }

int run_application(std::vector<std::string> args) {
  namespace fw = tessarine::framework;
  // A scan opens many folders at once; the default soft limit is far below
  // what the system allows. The window tells a hard limit too low for it.
  const std::optional<std::uint64_t> open_file_limit = tessarine::fs::raise_open_file_limit();
  tessarine::lib::Startup startup;
  fw::gtk::Options options{.automation = fw::automation_requested(args),
                           .open_file_limit = open_file_limit};
  if (fw::exit_after_first_paint_requested(args)) {
    options.first_paint_mark = tessarine::lib::kStartFramePaintedMark;
  }
  startup.backend = fw::gtk::make_backend(std::move(options));
  startup.args = std::move(args);
  // The administrator measurement starts the installed program elevated
  // through pkexec, by its absolute path; the page can call its password
  // prompt off, and hears when the child runs as root.
  tessarine::access::AdminLauncher launcher;
  launcher.cancel = startup.subsystems.admin_prompts;
  launcher.on_running = [signal = startup.subsystems.admin_running] { signal->notify(); };
  startup.platform =
      tessarine::access::with_admin_measurement(tessarine::fs::make_platform(), std::move(launcher));
  startup.build_context = [] {
    fw::AppContext context = fw::build_app_context(fw::embedded_assets());
    context.window_icons = fw::embedded_window_icons();
    return context;
  };
  startup.route_toolkit_logs = route_toolkit_logs;
  // A GL probe's thread left running must neither hold up the end nor run
  // beside the libraries' teardown (gl_probe.h).
  return fw::gtk::end_code(tessarine::lib::run(std::move(startup)));
}

// Chooses the mode by the first argument after the program path only, before
// anything else is set up (no logging, no single-instance hand-over): the
// two modes that pkexec starts as root (each its own polkit action, told
// apart by this argument), or the application.
int app_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == tessarine::access::kMeasureAsAdmin) {
    return tessarine::access::admin_child_main({args.begin() + 2, args.end()});
  }
  if (args.size() >= 2 && args[1] == tessarine::updates::kInstallUpdate) {
    return tessarine::updates::install_update_main({args.begin() + 2, args.end()});
  }
  return run_application(std::move(args));
}

}  // namespace

int main(int argc, char** argv) { return app_main(argc, argv); }
