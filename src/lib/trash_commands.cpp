/*
 * Bridges the page's Trash requests to the trash module. Each command binds the Api state first,
 * then its arguments if it has any, and returns at the first failed binding, so the trash module
 * is called with bound values only. Results go back as JSON text made by the trash module.
 */
#include "lib/trash_commands.h"

#include <string>
#include <vector>

#include "api/api.h"
#include "framework/args.h"
#include "lib/command_body.h"
#include "trash/trash.h"

namespace tessarine::lib {

namespace {
constexpr std::string_view kApi = "api";
constexpr std::string_view kPath = "path";
constexpr std::string_view kPaths = "paths";

// The `paths` argument: a JSON array of paths in their text form, as native
// paths; the reader's texts for any other value.
Result<std::vector<std::string>> read_paths(const framework::Invoke& invoke) {
  auto value = framework::required_arg<framework::Json>(invoke.args(), invoke.command(), kPaths);
  if (!value) return std::unexpected(value.error());
  // Words each refusal alike, naming the argument and the command; the reference captures are fine
  // because it is used only within this call.
  auto invalid = [&](std::string reason) {
    return fail(framework::texts::invalid_args(kPaths, invoke.command(), reason),
                Errc::InvalidArgument);
  };
  if (!value->is_array()) {
    return invalid("invalid type: " + framework::args_detail::json_type_name(*value) +
                   ", expected a sequence");
  }
  std::vector<std::string> paths;
  paths.reserve(value->size());
  // The first bad item refuses the whole request: if the second of three paths fails, the first is
  // discarded and the third is not looked at. An empty array passes and gives an empty list.
  for (const framework::Json& item : *value) {
    auto path = framework::path_value(item);
    if (!path) return invalid(path.error().message());
    paths.push_back(std::move(*path));
  }
  return paths;
}
}  // namespace

void trash_check(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto path = framework::required_path_arg(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  answer_json_text(invoke, trash::blocker_json(trash::check_trash_path(**api, *path)));
}

void trash_items(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto paths = read_paths(invoke);
  if (!bound(paths, invoke)) return;
  // The list is moved into the call, so paths must not be read after this.
  auto reply = trash::move_items_to_trash(**api, std::move(*paths));
  if (!reply) {
    invoke.responder().reject(reply.error());
    return;
  }
  answer_json_text(invoke, trash::trash_reply_json(*reply));
}

void trash_summary(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  answer_json_text(invoke, trash::trash_entry_json(trash::home_trash_entry(**api)));
}

}  // namespace tessarine::lib
