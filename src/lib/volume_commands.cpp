/*
 * Answers the volume and storage commands from the managed Api state: the listing asks the
 * platform directly, while the other two restart the storage measurement and give a fixed answer.
 */
#include "lib/volume_commands.h"

#include "api/api.h"
#include "api/api_json.h"
#include "lib/command_body.h"
#include "trash/item_info.h"

namespace tessarine::lib {

namespace {
constexpr std::string_view kApi = "api";
}  // namespace

void volumes_list(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  answer_json_text(invoke, api::volumes_json((*api)->platform->volumes()));
}

void storage_refresh(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  (void)api::refresh_storage(**api);
  // The outcome of the refresh is discarded, so the page gets null whether or not a measurement
  // was started.
  invoke.responder().resolve(nullptr);
}

void thin_time_machine_snapshots(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  (void)api::refresh_storage(**api);
  // The rejection follows the refresh, so the page can fetch new storage figures even though this
  // command reports an error.
  invoke.responder().reject(std::string(trash::kSnapshotsUnavailable));
}

}  // namespace tessarine::lib
