/*
 * Starts a scan on a new Api and blocks the test until the scan-finished callback, which must be
 * registered before the scan starts so that no finish is missed, has counted one.
 */
#include "api/windows/scanned_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessarine::testing {

struct ScansFinished::State {
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;  // guarded by mutex
};

ScansFinished::ScansFinished(api::Api& api) : state_(std::make_shared<State>()) {
  // The callback keeps its own reference to the state, so it can still run after this
  // ScansFinished is gone, as when scanned_api returns.
  api::set_scan_finished_callback(api, [state = state_] {
    std::lock_guard lock(state->mutex);
    ++state->finished;
    state->changed.notify_all();
  });
}

bool ScansFinished::wait_for(int count) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::minutes(2),
                                  [&] { return state_->finished >= count; });
}

std::shared_ptr<api::Api> scanned_api(std::shared_ptr<fs::Platform> platform,
                                      const std::string& root) {
  std::shared_ptr<api::Api> api = api::new_api(std::move(platform));
  ScansFinished finished(*api);
  const api::Outcome started = api::initialize_tree(*api, root);
  if (!started) {
    ADD_FAILURE() << "the scan did not start: " << started.error();
    return nullptr;
  }
  if (!finished.wait_for(1)) {
    ADD_FAILURE() << "the scan did not finish";
    return nullptr;
  }
  return api;
}

const api::TreeNode* tree_child(const api::TreeNode& node, std::string_view name) {
  for (const api::TreeNode& c : node.children) {
    // The pointer leads into the node's own children, so it lasts only as long as they do.
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace tessarine::testing
