#include "lib/item_commands.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "api/api.h"
#include "base/error.h"
#include "framework/args.h"
#include "lib/command_body.h"

namespace tessarine::lib {

namespace {
constexpr std::string_view kApi = "api";
constexpr std::string_view kPath = "path";

// The schemes the page may open: web links and mail links. Other schemes
// would reach arbitrary registered handlers.
constexpr std::string_view kOpenSchemes[] = {"https:", "mailto:"};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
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
  auto path = framework::required_arg<std::string>(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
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

}  // namespace tessarine::lib
