// The framework's test program: a real window over the GTK backend showing
// tests/framework/page from an embedded table, with a few commands that the
// WebDriver tests and the start-up benchmark drive.
//
//   framework_demo [--automation] [--exit-after-first-paint]
//
// Commands: echo (answered from a worker), fail (rejects with args.message),
// emit_all (emits args.event with args.payload to every window), count
// (sends 1..args.n on the channel args.onProgress, then answers n),
// open_window (creates args.label at args.url), quit_soon (answers, then
// exits 0 after 300 ms), read_clipboard (the clipboard's text), first_paint
// (with --exit-after-first-paint: prints "first-paint" and exits, or restarts
// once when TESSARINE_DEMO_RESTART_ONCE is set).

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/thread_name.h"
#include "framework/app.h"
#include "framework/args.h"
#include "framework/embedded_assets.h"
#include "framework/gtk/gl_probe.h"
#include "framework/gtk/gtk_backend.h"

using namespace tessarine;
using namespace tessarine::framework;

namespace {

bool handle(Invoke invoke, bool exit_after_first_paint) {
  const std::string& cmd = invoke.command();
  App app = invoke.app();
  auto runtime = app.runtime();
  if (cmd == "echo") {
    runtime->spawn([invoke] {
      invoke.responder().resolve(Json{{"args", invoke.args()},
                                      {"thread", current_thread_name()},
                                      {"window", invoke.window().label()}});
    });
  } else if (cmd == "fail") {
    runtime->spawn([invoke] {
      auto message = required_arg<std::string>(invoke.args(), invoke.command(), "message");
      invoke.responder().reject(message ? *message : message.error().message());
    });
  } else if (cmd == "emit_all") {
    runtime->spawn([invoke, app] {
      auto event = required_arg<std::string>(invoke.args(), invoke.command(), "event");
      if (!event) {
        invoke.responder().reject(event.error().message());
        return;
      }
      auto sent = app.emit(*event, invoke.args().value("payload", Json()));
      if (sent) {
        invoke.responder().resolve(nullptr);
      } else {
        invoke.responder().reject(sent.error().message());
      }
    });
  } else if (cmd == "count") {
    auto channel = invoke.channel("onProgress");
    auto n = required_arg<std::uint32_t>(invoke.args(), cmd, "n");
    if (!channel || !n) {
      invoke.responder().reject(!channel ? channel.error().message() : n.error().message());
      return true;
    }
    runtime->spawn([invoke, channel = *channel, n = *n] {
      for (std::uint32_t i = 1; i <= n; ++i) (void)channel.send(i);
      invoke.responder().resolve(n);
    });
  } else if (cmd == "open_window") {
    runtime->spawn([invoke, app] {
      WindowConfig config;
      config.label = invoke.args().value("label", "settings");
      config.url = invoke.args().value("url", "index.html?settings");
      config.title = config.label;
      config.width = 490;
      config.height = 500;
      auto created = app.create_window(config);
      if (created) {
        invoke.responder().resolve(config.label);
      } else {
        invoke.responder().reject(created.error().message());
      }
    });
  } else if (cmd == "quit_soon") {
    invoke.responder().resolve(nullptr);
    (void)runtime->after(std::chrono::milliseconds(300), [app] { app.exit(0); });
  } else if (cmd == "read_clipboard") {
    // A test's view of the system clipboard (main thread, like any GTK call).
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    invoke.responder().resolve(text != nullptr ? Json(text) : Json());
    g_free(text);
  } else if (cmd == "first_paint") {
    if (exit_after_first_paint && invoke.window().label() == "main") {
      std::printf("first-paint\n");
      std::fflush(stdout);
      if (std::getenv("TESSARINE_DEMO_RESTART_ONCE") != nullptr) {
        unsetenv("TESSARINE_DEMO_RESTART_ONCE");
        app.restart();
      } else {
        app.exit(0);
      }
    }
    invoke.responder().resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// Runs the demo to its end; its exit code. Its backend and GL probe have
// ended when it returns.
int run_demo(const std::vector<std::string>& args) {
  log::install_subscriber_from_env();
  bool exit_after_first_paint = false;
  for (const auto& a : args) exit_after_first_paint |= a == "--exit-after-first-paint";

  Builder builder(gtk::make_backend({.automation = automation_requested(args)}), args);
  builder.single_instance([](App& app, std::vector<std::string> second, std::string cwd) {
    if (auto main = app.window("main")) {
      (void)main->unminimize();
      (void)main->set_focus();
    }
    (void)app.emit_to("main", "second-instance", Json{{"args", second}, {"cwd", cwd}});
  });
  builder.menu([](App& app) -> Result<Menu> {
    Menu menu = Menu::default_menu();
    if (auto edit = menu.find_submenu("Edit")) {
      edit->append(PredefinedItem::Separator);
      edit->append(menu.item("settings", "Settings…", true, "CmdOrCtrl+Comma"));
    }
    (void)app;
    return menu;
  });
  builder.on_menu_event([](App& app, const MenuEvent& e) {
    if (e.id == "settings") (void)app.emit("native-event", "menu settings");
  });
  builder.on_window_event([](Window& window, WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::CloseRequested) return;
    if (window.label() == "main") {
      window.app().exit(0);
    } else if (window.label() == "settings") {
      e.prevent_close();
      (void)window.hide();
    }
  });
  builder.service(Service::Clipboard).service(Service::Notifications).service(Service::Dialogs);
  builder.invoke_handler([exit_after_first_paint](Invoke invoke) {
    return handle(std::move(invoke), exit_after_first_paint);
  });
  auto app = builder.build(build_app_context(embedded_assets()));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().chain().c_str());
    return 1;
  }
  return app->run();
}

}  // namespace

int main(int argc, char** argv) {
  // A GL probe's thread left running must neither hold up the end nor run
  // beside the libraries' teardown (gl_probe.h).
  return tessarine::framework::gtk::end_code(run_demo({argv, argv + argc}));
}
