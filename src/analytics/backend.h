#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "analytics/event.h"
#include "analytics/uuid.h"
#include "base/error.h"

// One destination of analytics events, and what it is given with each event.
namespace tessarine::analytics {

// What `platform` says: the system this build runs on.
#ifdef _WIN32
inline constexpr std::string_view kPlatform = "windows";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

// One hand-off: the event with the install's identity, the session and the
// labels of this copy of the program. Lent read-only to each backend.
struct EventContext {
  Event event;
  Uuid installation_id;
  Uuid session_id;
  std::string app_version;
  std::string_view platform = kPlatform;
  std::string_view distribution;  // "direct", "app_store" or "development"
};

// Shared by reference counting; every operation is safe from any thread.
class AnalyticsBackend {
 public:
  virtual ~AnalyticsBackend() = default;

  // Names the backend in log lines ("posthog").
  [[nodiscard]] virtual std::string_view name() const = 0;

  // Queues the event. Runs under the analytics identity lock: it must not
  // block for long, nor call back into enqueue_event or
  // set_analytics_enabled. An error is logged by the caller, never passed on.
  virtual Result<void> capture(const EventContext& context) = 0;

  // The exit flush: delivers what the backend holds, or gives it up, and
  // closes it for good; returns when that is over. Blocks the calling thread.
  virtual void flush() = 0;

  // After a fault: delivers what is queued from a thread of its own and
  // returns after at most `timeout` plus 200 ms, leaving the backend open.
  virtual void crash_flush(std::chrono::nanoseconds timeout) = 0;

  // Analytics was switched off: drops every event the backend holds and has
  // not delivered, and abandons a delivery under way; later events are still
  // taken. Returns at once; never called under the identity lock.
  virtual void discard() = 0;
};

}  // namespace tessarine::analytics
