#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/backend.h"
#include "analytics/event.h"
#include "analytics/identity.h"
#include "analytics/posthog/client.h"
#include "analytics/uuid.h"
#include "api/progress_watcher.h"
#include "framework/app.h"

// Usage analytics as the rest of the program reaches it: the managed
// Analytics state, the one road every event takes to the backends
// (enqueue_event), the setting, and the flushes at exit.
//
// Locks: the setting lock, then the identity lock, then inside it the session
// lock, never the other way round. enqueue_event holds the identity lock
// across every backend's capture, so hand-offs never overlap;
// set_analytics_enabled holds the setting lock across its file work and the
// identity lock only briefly. The shared enabled flag is read without a lock
// (the client's before-send hook, analytics_status).
namespace tessarine::analytics {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
// Writes the setting to the file in the settings folder (store_identity;
// tests give faults).
using IdentityStore =
    std::function<Result<void>(const std::filesystem::path& folder, const Identity& identity)>;

// A session runs out when more than 1799 whole seconds passed since its last
// hand-off, or when it is 86,400 seconds old or older.
inline constexpr std::chrono::seconds kSessionIdleLimit{1799};
inline constexpr std::chrono::seconds kSessionAgeLimit{86400};

inline constexpr std::string_view kDevelopmentDistribution = "development";
inline constexpr std::string_view kInertVersion = "1.0.2";

struct AnalyticsSession {
  Uuid id;  // time-ordered
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_activity;  // of the last hand-off
};

// What an Analytics state is made of.
struct AnalyticsParts {
  std::vector<std::shared_ptr<AnalyticsBackend>> backends;
  std::string app_version{kInertVersion};
  std::optional<std::filesystem::path> settings_dir;  // none: not configured
  std::string distribution{kDevelopmentDistribution};
  Identity identity;  // nil id, disabled
  // The shared enabled flag; null: a new one. Set to identity.enabled.
  std::shared_ptr<std::atomic<bool>> enabled_flag;
  MonotonicClock clock;  // empty: std::chrono::steady_clock::now
  IdentityStore store_identity;  // empty: analytics::store_identity
};

// The managed analytics state, one per process. A configured state has one
// backend and a settings folder; the inert state has neither and drops every
// event.
class Analytics {
 public:
  // The inert state.
  Analytics() : Analytics(AnalyticsParts{}) {}
  // Opens the first session and takes started_at from the clock.
  explicit Analytics(AnalyticsParts parts);

  // Constant after construction.
  const std::vector<std::shared_ptr<AnalyticsBackend>> backends;
  const std::string app_version;
  const std::optional<std::filesystem::path> settings_dir;
  const std::string distribution;
  const MonotonicClock clock;
  const std::chrono::steady_clock::time_point started_at;
  // Whether analytics is on right now; equals the identity's `enabled` once
  // set_analytics_enabled has finished.
  const std::shared_ptr<std::atomic<bool>> enabled_flag;
  const IdentityStore store_identity;

  [[nodiscard]] bool enabled() const { return enabled_flag->load(std::memory_order_acquire); }
  [[nodiscard]] bool configured() const { return !backends.empty(); }
  // Copies, each under its lock (for tests and diagnostics).
  [[nodiscard]] Identity identity() const;
  [[nodiscard]] AnalyticsSession session() const;

 private:
  friend void enqueue_event(Analytics& analytics, Event event);
  friend Result<void> set_analytics_enabled(Analytics& analytics, bool enabled);

  std::mutex setting_mutex_;  // serialises set_analytics_enabled
  mutable std::mutex identity_mutex_;
  Identity identity_;  // guarded by identity_mutex_
  mutable std::mutex session_mutex_;
  AnalyticsSession session_;  // guarded by session_mutex_
};

// Everything init_analytics needs, so that tests can give their own.
struct AnalyticsSetup {
  std::string project_key;  // used as given; empty after trimming: inert, no message
  std::string host;         // the ingestion host's origin
  bool allow_loopback_http = false;  // test seam, see posthog::ClientOptions
  Result<std::filesystem::path> settings_dir;
  std::string app_version;
  MonotonicClock clock;  // empty: the steady clock
  // Last changes to the client's options (tests: delivery timers).
  std::function<void(posthog::ClientOptions&)> adjust_client;
};

// The client's options: the key and host, a 3 s request limit, batches of 20
// sent as soon as 20 wait, at most 256 events held, 1000 ms of delivery at
// shutdown, geo-IP off, no server marker, the before-send hook (sets
// "$process_person_profile" false, drops the event while `enabled` is off)
// and the delivery-error hook (warns "PostHog delivery failed").
[[nodiscard]] posthog::ClientOptions client_options(std::string project_key, std::string host,
                                                    std::shared_ptr<std::atomic<bool>> enabled);

// Builds the state: the PostHog backend, the identity from analytics.json in
// the settings folder (created on the first start), the first session, the
// distribution ("app_store" when APP_SANDBOX_CONTAINER_ID is set, whatever
// its value, else "direct"). Never fails: a key that is empty after trimming
// gives the inert state silently; options the client refuses, a folder that
// does not resolve and an identity that cannot be loaded give it with one
// warning. Blocks on file work only.
[[nodiscard]] std::shared_ptr<Analytics> init_analytics_from(AnalyticsSetup setup);

// Where the application's events go.
struct AnalyticsService {
  std::string project_key;
  std::string host;
  bool allow_loopback_http = false;
};

// The build's project key and host. In a build made for testing
// (framework/build_kind.h) the environment variables TESSARINE_POSTHOG_KEY
// and TESSARINE_POSTHOG_HOST replace them when set, and only such a host may
// be plain HTTP to 127.0.0.1; a shipped build never reads them.
[[nodiscard]] AnalyticsService analytics_service();

// init_analytics_from for the application: analytics_service(), the roaming
// data folder and the package version.
[[nodiscard]] std::shared_ptr<Analytics> init_analytics(framework::App& app);

// The one road of every event to the backends. An "exception" report is
// scrubbed first (scrub_exception: bounded, without file-system paths).
// While analytics is off or has no backend the event is dropped and the
// session left alone; otherwise
// the session is renewed when it ran out, marked active, and every backend's
// capture gets the context; a refusal is logged as "couldn't enqueue
// analytics event" with the field `provider`. A call on a thread that is
// already inside a hand-off (a fault raised in a capture) drops its event
// instead of waiting on itself. Any thread; never fails.
void enqueue_event(Analytics& analytics, Event event);

// Switches analytics on or off and stores the setting in analytics.json
// (rewritten every time). Turning off takes effect before the file is
// written and stays in effect when writing fails, and every backend drops
// what it has not delivered (AnalyticsBackend::discard), so nothing queued
// before goes out, even once analytics is on again; turning on takes effect
// only once the file was replaced. Calls are serialised; the identity lock
// is not held across the file work, so events (a fault's report among them)
// are handed off meanwhile as the setting stands. Fails with "analytics is
// not configured" on the inert state, or with the I/O error.
Result<void> set_analytics_enabled(Analytics& analytics, bool enabled);

// {"enabled":<bool>,"configured":<bool>}, compact.
[[nodiscard]] std::string write_analytics_status(bool enabled, bool configured);

// The exit flush: runs every backend's flush side by side, each on a
// detached thread of its own ("analytics-flush"), so that one that does not
// end by the exit's deadline never holds up the end of the process; `done`
// runs once all have ended (at once when there is none). A flush that throws
// counts as ended. Any thread.
void flush_analytics(const std::shared_ptr<Analytics>& analytics, std::function<void()> done);

// Sends the long-scan milestone record as a "scan_still_running" event while
// analytics is managed; does nothing otherwise. Any thread.
void report_scan_still_running(framework::App& app, const api::StillRunningRecord& record);

}  // namespace tessarine::analytics
