/*
 * Connects the page's scan and tree commands to the api functions that do the work. Commands that
 * act on the tree answer through answer_outcome, those that read it answer JSON text, and the
 * progress poll resolves a bare number. All of them reach the scan through the one managed Api
 * state.
 */
#include "lib/tree_commands.h"

#include "api/api.h"
#include "api/api_json.h"
#include "api/tree_reply.h"
#include "framework/args.h"
#include "lib/command_body.h"

namespace tessarine::lib {

namespace {
constexpr std::string_view kApi = "api";
constexpr std::string_view kPath = "path";
constexpr std::string_view kKeep = "keep";
}  // namespace

void tree_initialize(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto path = framework::required_path_arg(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  answer_outcome(invoke, api::initialize_tree(**api, *path));
}

void tree_get(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  // An absent keep is not a failed binding. The dereference below removes only the binding result,
  // so get_tree itself receives the optional value.
  auto keep = framework::optional_path_arg(invoke.args(), invoke.command(), kKeep);
  if (!bound(keep, invoke)) return;
  answer_json_text(invoke, api::tree_reply_json(api::get_tree(**api, *keep)));
}

void scan_progress_bytes(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  std::uint64_t bytes = 0;
  // The slot is loaded once, so the null test and the counter read concern the same scan even if
  // current_scan is replaced in between. With no scan, bytes keeps its 0.
  if (auto scan = (*api)->current_scan.load()) {
    // A plain counter read; nothing else is ordered by it.
    bytes = scan->scanned_bytes.load(std::memory_order_relaxed);
  }
  invoke.responder().resolve(bytes);
}

void tree_rescan_subtree(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  // Unlike in tree_initialize, the path may be left out here; rescan_subtree is then given the
  // empty optional.
  auto path = framework::optional_path_arg(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  answer_outcome(invoke, api::rescan_subtree(**api, *path));
}

void tree_unreadable(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto path = framework::optional_path_arg(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  answer_json_text(invoke, api::unreadable_json(api::list_unreadable(**api, *path)));
}

}  // namespace tessarine::lib
