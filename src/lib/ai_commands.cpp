/*
 * Handles the commands for paths excluded from AI suggestions and for clearing the answer cache.
 * The exclusion list and the cache belong to the managed AiState, which is looked up before any
 * argument is read. Both exclusion commands reply through answer_paths, so the page gets the same
 * form of list from reading and from changing it.
 */
#include "lib/ai_commands.h"

#include <string>
#include <string_view>
#include <vector>

#include "ai/answer_cache.h"
#include "ai/exclusions.h"
#include "ai/state.h"
#include "api/api.h"
#include "framework/args.h"
#include "lib/command_body.h"
#include "trash/item_info.h"

namespace tessarine::lib {

namespace {
constexpr std::string_view kApi = "api";
constexpr std::string_view kAi = "ai";
constexpr std::string_view kPath = "path";
constexpr std::string_view kExcluded = "excluded";

// An empty list becomes an empty JSON array, not null, because the value starts out as an array.
void answer_paths(const framework::Invoke& invoke, const std::vector<std::string>& paths) {
  framework::Json list = framework::Json::array();
  for (const std::string& path : paths) list.push_back(path);
  invoke.responder().resolve(std::move(list));
}
}  // namespace

void ai_exclusions(const framework::Invoke& invoke) {
  auto ai_state = managed_state<ai::AiState>(invoke, kAi);
  if (!bound(ai_state, invoke)) return;
  answer_paths(invoke, ai::list_ai_exclusions((*ai_state)->excluded_paths));
}

void ai_set_excluded(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  auto ai_state = managed_state<ai::AiState>(invoke, kAi);
  if (!bound(ai_state, invoke)) return;
  auto path = framework::required_arg<std::string>(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  auto excluded = framework::required_arg<bool>(invoke.args(), invoke.command(), kExcluded);
  if (!bound(excluded, invoke)) return;
  api::Api& state = **api;
  // A path counts as scanned when trash::item_info finds it in the Api state. The check borrows
  // that state by reference, so it must not be kept beyond this handler, whose api variable holds
  // the state.
  const ai::ScannedItemCheck is_scanned_item = [&state](std::string_view item) {
    return trash::item_info(state, std::string(item)).has_value();
  };
  // The result is the list after the change, so the page needs no second request to show it.
  auto paths = ai::set_ai_excluded((*ai_state)->excluded_paths, is_scanned_item, *path, *excluded);
  if (!paths) {
    invoke.responder().reject(std::string(paths.error()));
    return;
  }
  answer_paths(invoke, *paths);
}

void ai_clear_cache(const framework::Invoke& invoke) {
  auto ai_state = managed_state<ai::AiState>(invoke, kAi);
  if (!bound(ai_state, invoke)) return;
  // A refusal to clear becomes a rejection instead of waiting for the cache to be free.
  auto cleared = ai::clear_answer_cache(**ai_state);
  if (!cleared) {
    invoke.responder().reject(std::string(cleared.error()));
    return;
  }
  invoke.responder().resolve(nullptr);
}

}  // namespace tessarine::lib
