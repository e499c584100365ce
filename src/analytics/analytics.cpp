#include "analytics/analytics.h"

#include "base/log.h"

namespace tessarine::analytics {

namespace {
constexpr std::string_view kLogTarget = "tessarine_lib::analytics";
}  // namespace

std::shared_ptr<Analytics> init_analytics(framework::App&) {
  // No analytics destination is built yet: the inert state.
  return std::make_shared<Analytics>();
}

void enqueue_event(Analytics& analytics, Event event) {
  if (!analytics.enabled.load(std::memory_order_acquire)) return;
  for (const auto& backend : analytics.backends) {
    try {
      backend->enqueue(event);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "couldn't enqueue analytics event",
                {{"event", std::string(event.name())}, {"error", e.what()}});
    }
  }
}

namespace {
// Flushes backends[index..] one after another, then calls done.
void flush_from(std::shared_ptr<Analytics> analytics, std::size_t index,
                std::function<void()> done) {
  if (index >= analytics->backends.size()) {
    done();
    return;
  }
  auto backend = analytics->backends[index];
  backend->flush([analytics = std::move(analytics), index, done = std::move(done)]() mutable {
    flush_from(std::move(analytics), index + 1, std::move(done));
  });
}
}  // namespace

void flush_analytics(const std::shared_ptr<Analytics>& analytics, std::function<void()> done) {
  flush_from(analytics, 0, std::move(done));
}

void capture_panic(framework::App&, std::string_view) noexcept {
  // Exception reports come with the analytics work; nothing to send yet.
}

void report_scan_still_running(framework::App& app, const api::StillRunningRecord& record) {
  if (auto state = app.state<Analytics>()) enqueue_event(*state, Event{record});
}

}  // namespace tessarine::analytics
