#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/event.h"
#include "api/progress_watcher.h"
#include "framework/app.h"
#include "framework/json.h"

// Usage analytics as the rest of the program reaches it: the managed
// Analytics state, the events, and the operations the shell and the commands
// call. This is the seam the analytics work fills in (settings file, install
// identity, the capture client); until then init_analytics yields the inert
// state of an installation where analytics cannot be set up: disabled, no
// backend, every event dropped.
namespace tessarine::analytics {

// One analytics destination with its own queue. Any thread.
class Backend {
 public:
  virtual ~Backend() = default;
  // Queues the event; never blocks on the network.
  virtual void enqueue(const Event& event) = 0;
  // Delivers what is queued; calls `done` once when finished (on any thread).
  virtual void flush(std::function<void()> done) = 0;
};

// The managed analytics state, one per process.
struct Analytics {
  // Constant after construction.
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<Backend>> backends;  // empty: no destination could be set up

  // The shared enabled setting, read by every event path.
  std::atomic<bool> enabled{false};
};

// Creates the analytics state for the application. Never fails: a state that
// cannot be set up is inert. May block (the shell runs it on the runtime).
[[nodiscard]] std::shared_ptr<Analytics> init_analytics(framework::App& app);

// Hands the event to every backend while analytics is enabled and has one;
// drops it otherwise. A backend's refusal is logged ("couldn't enqueue
// analytics event"), never passed on. Any thread.
void enqueue_event(Analytics& analytics, Event event);

// Asks each backend in turn to deliver its queue; `done` runs once all have
// finished (at once when there is none). Any thread.
void flush_analytics(const std::shared_ptr<Analytics>& analytics, std::function<void()> done);

// The body of the panic hook: reports the fault `what` while analytics is
// managed, enabled and has a backend. Runs on the faulting thread; must not
// throw.
void capture_panic(framework::App& app, std::string_view what) noexcept;

// Sends the long-scan milestone record as a "scan_still_running" event while
// analytics is managed; does nothing otherwise. Any thread.
void report_scan_still_running(framework::App& app, const api::StillRunningRecord& record);

}  // namespace tessarine::analytics
