#include "lib/app_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "framework/args.h"
#include "lib/command_body.h"
#include "lib/names.h"
#include "lib/texts.h"

namespace tessarine::lib {

void set_app_theme(const framework::Invoke& invoke) {
  framework::App app = invoke.app();
  auto theme = framework::optional_arg<std::string>(invoke.args(), invoke.command(), "theme");
  if (!bound(theme, invoke)) return;
  std::optional<framework::Theme> chosen;
  if (*theme) {
    std::string lower = **theme;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    chosen = lower == "dark" ? framework::Theme::Dark : framework::Theme::Light;
  }
  app.set_theme(chosen);
  invoke.responder().resolve(nullptr);
}

void request_review(const framework::Invoke& invoke) {
  [[maybe_unused]] framework::App app = invoke.app();
  invoke.responder().resolve(nullptr);
}

void style_delete_menu(const framework::Invoke& invoke) {
  [[maybe_unused]] const framework::Window& window = invoke.window();
  auto rid = framework::required_arg<std::uint32_t>(invoke.args(), invoke.command(), "rid");
  if (!bound(rid, invoke)) return;
  invoke.responder().resolve(nullptr);
}

void is_sandboxed(const framework::Invoke& invoke) { invoke.responder().resolve(sandboxed()); }

void notification_permission(const framework::Invoke& invoke) {
  invoke.responder().resolve(std::string(texts::kGranted));
}

void time_machine_snapshots(const framework::Invoke& invoke) {
  framework::Json reply = framework::Json::object();
  reply["names"] = framework::Json::array();
  reply["purgeable_bytes"] = nullptr;
  invoke.responder().resolve(std::move(reply));
}

}  // namespace tessarine::lib
