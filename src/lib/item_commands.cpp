/*
 * Binds the arguments of the commands that act on one item and passes the work to the platform or
 * to the trash functions. Each body looks up the Api state first, then its path or name, and stops
 * at the first failure, which bound() has already answered. Otherwise the body gives the one
 * answer itself. open_path also checks the form of its text before the platform receives it.
 */
#include "lib/item_commands.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "api/api.h"
#include "base/error.h"
#include "framework/args.h"
#include "lib/command_body.h"
#include "trash/item_info.h"

namespace tessarine::lib {

namespace {
constexpr std::string_view kApi = "api";
constexpr std::string_view kPath = "path";
constexpr std::string_view kApp = "app";

// The schemes the page may open: web links and mail links. Other schemes
// would reach arbitrary registered handlers.
constexpr std::string_view kOpenSchemes[] = {"https:", "mailto:"};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // std::equal reads as many characters from text as prefix has, so a shorter text must leave
  // here: "http:" has 5 against the 6 of "https:".
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    // The casts matter for bytes above 127, which a signed char holds as negative values that
    // std::tolower must not be given.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

bool may_open(std::string_view path) {
  if (path.starts_with('/')) return true;
  return std::ranges::any_of(kOpenSchemes, [path](std::string_view scheme) {
    return starts_with_ignoring_case(path, scheme);
  });
}
}  // namespace

void open_path(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto path = framework::required_path_arg(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  // Checked before the platform call, so refused text launches nothing; the answer quotes it back.
  if (!may_open(*path)) {
    invoke.responder().reject("not an absolute path or an https: or mailto: address: " +
                              tessarine::quoted(*path));
    return;
  }
  auto opened = (*api)->platform->open_item(*path);
  if (!opened) {
    invoke.responder().reject(opened.error());
    return;
  }
  invoke.responder().resolve(nullptr);
}

void item_actions(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto path = framework::required_path_arg(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  // Yields either the item's facts, written out as JSON below, or an error text that is passed on
  // unchanged.
  auto actions = trash::item_info(**api, *path);
  if (!actions) {
    invoke.responder().reject(actions.error());
    return;
  }
  answer_json_text(invoke, trash::item_actions_json(*actions));
}

void open_managed(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto path = framework::required_path_arg(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  answer_outcome(invoke, trash::open_managed_app(**api, *path));
}

void open_remover(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto app = framework::required_arg<std::string>(invoke.args(), invoke.command(), kApp);
  if (!bound(app, invoke)) return;
  answer_outcome(invoke, trash::open_app_remover(**api, *app));
}

void preview_path(const framework::Invoke& invoke) {
  [[maybe_unused]] framework::App app = invoke.app();
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto path = framework::required_path_arg(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  // preview_item returns the refusal text itself rather than a result to test, so there is no
  // success branch.
  invoke.responder().reject(trash::preview_item(**api, *path));
}

}  // namespace tessarine::lib
