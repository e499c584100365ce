/*
 * Handles the analytics setting, its status and events sent by the page, all on the managed
 * Analytics state. Arguments are read before the state is touched, so a malformed call changes and
 * queues nothing.
 */
#include "lib/analytics_commands.h"

#include "analytics/analytics.h"
#include "framework/args.h"
#include "lib/command_body.h"
#include "lib/texts.h"

namespace tessarine::lib {

namespace {
constexpr std::string_view kAnalyticsKey = "analytics";
}  // namespace

void analytics_set_enabled(const framework::Invoke& invoke) {
  auto state = managed_state<analytics::Analytics>(invoke, kAnalyticsKey);
  if (!bound(state, invoke)) return;
  auto enabled = framework::required_arg<bool>(invoke.args(), invoke.command(), "enabled");
  if (!bound(enabled, invoke)) return;
  // Gives only success or failure, so the page gets one fixed message whatever the cause.
  if (!analytics::set_analytics_enabled(**state, *enabled)) {
    invoke.responder().reject(std::string(texts::kSaveAnalyticsPreferenceFailed));
    return;
  }
  invoke.responder().resolve(nullptr);
}

void analytics_status(const framework::Invoke& invoke) {
  auto state = managed_state<analytics::Analytics>(invoke, kAnalyticsKey);
  if (!bound(state, invoke)) return;
  // The two flags are independent: analytics can be enabled by the user and still have no backend
  // configured.
  answer_json_text(invoke,
                   analytics::write_analytics_status((*state)->enabled(), (*state)->configured()));
}

void analytics_track(const framework::Invoke& invoke) {
  auto state = managed_state<analytics::Analytics>(invoke, kAnalyticsKey);
  if (!bound(state, invoke)) return;
  auto event = analytics::read_event_arg(invoke.args());
  if (!bound(event, invoke)) return;
  // The event is moved into the queue and no result is looked at, so the null reply means
  // accepted, not delivered.
  analytics::enqueue_event(**state, std::move(*event));
  invoke.responder().resolve(nullptr);
}

}  // namespace tessarine::lib
