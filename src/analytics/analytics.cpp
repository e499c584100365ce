/*
 * Builds the analytics state and passes events from it to the backends. Setup turns the key, host
 * and settings directory into a client and a loaded identity; if one of them is unusable, the
 * caller gets a default-constructed state instead of an error. enqueue_event adds the identity and
 * session to an event and holds the identity lock until the backends have been called.
 * set_analytics_enabled relies on that: once it has had the lock, no earlier hand-off is still
 * running. The atomic flag shared with the client's before_send hook carries the same setting to
 * where the identity lock is not taken.
 */
#include "analytics/analytics.h"

#include <cstdlib>
#include <thread>

#include "analytics/exception/report.h"
#include "analytics/posthog/backend.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "framework/build_kind.h"

#ifndef TESSARINE_POSTHOG_KEY
#error "TESSARINE_POSTHOG_KEY must be set by the build"
#endif
#ifndef TESSARINE_POSTHOG_HOST
#error "TESSARINE_POSTHOG_HOST must be set by the build"
#endif

namespace tessarine::analytics {

namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::analytics";
constexpr std::string_view kPostHogLogTarget = "tessarine_lib::analytics::posthog";

// The state whose identity lock this thread holds for a hand-off, if any.
thread_local const Analytics* t_in_hand_off = nullptr;

// Marks this thread as inside a hand-off of one state for the mark's life,
// however the hand-off ends.
class HandOffMark {
 public:
  // The outer mark is saved rather than assumed null: if a hand-off of one state leads to a
  // hand-off of another, the first is marked again when the second ends.
  explicit HandOffMark(const Analytics& analytics) : previous_(t_in_hand_off) {
    t_in_hand_off = &analytics;
  }
  ~HandOffMark() { t_in_hand_off = previous_; }
  HandOffMark(const HandOffMark&) = delete;
  HandOffMark& operator=(const HandOffMark&) = delete;

 private:
  const Analytics* previous_;
};

MonotonicClock or_steady(MonotonicClock clock) {
  // An empty function cannot be called, so it is replaced here; the steady clock does not jump
  // when the wall time is changed.
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

// Reuses the caller's flag when there is one, because the client's hook already holds that same
// object; a fresh one would leave the hook reading a value nobody updates. Storing the loaded
// setting here is what opens the hook.
std::shared_ptr<std::atomic<bool>> flag_for(AnalyticsParts& parts) {
  auto flag = parts.enabled_flag ? parts.enabled_flag : std::make_shared<std::atomic<bool>>();
  flag->store(parts.identity.enabled, std::memory_order_release);
  return flag;
}

// Whole seconds from `from` to `to`; zero when `to` is not later.
std::chrono::seconds whole_seconds(std::chrono::steady_clock::time_point from,
                                   std::chrono::steady_clock::time_point to) {
  if (to <= from) return std::chrono::seconds(0);
  // The cast drops the fraction: 1.9 s gives 1.
  return std::chrono::duration_cast<std::chrono::seconds>(to - from);
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  // A non-blank character is known to exist, so this search cannot fail. For " ab " the positions
  // are 1 and 2, which gives a length of 2.
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Members are initialised in the order of their declaration, not of this list, so `clock` must
// stay declared before `started_at`, which calls it. flag_for reads `parts.identity`, which is
// copied and not moved from.
Analytics::Analytics(AnalyticsParts parts)
    : backends(std::move(parts.backends)),
      app_version(std::move(parts.app_version)),
      settings_dir(std::move(parts.settings_dir)),
      distribution(std::move(parts.distribution)),
      clock(or_steady(std::move(parts.clock))),
      started_at(clock()),
      enabled_flag(flag_for(parts)),
      store_identity(parts.store_identity ? std::move(parts.store_identity)
                                          : analytics::store_identity),
      identity_(parts.identity) {
  const auto now = clock();
  session_ = AnalyticsSession{new_uuid_v7(), now, now};
}

Identity Analytics::identity() const {
  std::lock_guard lock(identity_mutex_);
  return identity_;
}

AnalyticsSession Analytics::session() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

posthog::ClientOptions client_options(std::string project_key, std::string host,
                                      std::shared_ptr<std::atomic<bool>> enabled) {
  posthog::ClientOptions options;
  options.api_key = std::move(project_key);
  options.host = std::move(host);
  options.request_timeout = std::chrono::seconds(3);
  options.flush_at = 20;
  options.max_batch_size = 20;
  options.max_queue_size = 256;
  options.shutdown_timeout = std::chrono::milliseconds(1000);
  options.disable_geoip = true;
  options.is_server = false;
  // The flag is read anew for each event that reaches the hook, so one captured while the setting
  // was on is still withheld if it arrives here after the switch to off. The property tells
  // PostHog to process the event without a person profile.
  options.before_send.push_back(
      [enabled = std::move(enabled)](posthog::Event event) -> std::optional<posthog::Event> {
        posthog::add_property(event, "$process_person_profile", false);
        if (!enabled->load(std::memory_order_acquire)) return std::nullopt;
        return event;
      });
  options.on_error.push_back([](const posthog::DeliveryError&) {
    log::warn(kPostHogLogTarget, "PostHog delivery failed");
  });
  return options;
}

std::shared_ptr<Analytics> init_analytics_from(AnalyticsSetup setup) {
  // Starts false, so the client's hook lets nothing through until the Analytics constructor stores
  // the loaded setting in this same flag.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (trimmed(setup.project_key).empty()) return std::make_shared<Analytics>();

  auto options = client_options(std::move(setup.project_key), std::move(setup.host), flag);
  options.allow_loopback_http = setup.allow_loopback_http;
  // Runs before check_options, so whatever it changes is checked too.
  if (setup.adjust_client) setup.adjust_client(options);
  if (!posthog::check_options(options)) {
    log::warn(kLogTarget, "PostHog disabled: invalid configuration");
    return std::make_shared<Analytics>();
  }
  auto backend =
      std::make_shared<posthog::PostHogBackend>(std::make_shared<posthog::Client>(std::move(options)));

  std::optional<Identity> identity;
  if (setup.settings_dir) {
    if (auto loaded = load_identity(*setup.settings_dir)) identity = *loaded;
  }
  // Reached both without a settings directory and when the identity in it could not be loaded.
  if (!identity) {
    backend.reset();  // the client has not been given anything
    log::warn(kLogTarget, "analytics disabled: configuration or storage unavailable");
    return std::make_shared<Analytics>();
  }

  AnalyticsParts parts;
  parts.backends.push_back(std::move(backend));
  parts.app_version = std::move(setup.app_version);
  parts.settings_dir = *setup.settings_dir;
  // macOS sets this variable for sandboxed processes. Its presence alone decides; even an empty
  // value gives "app_store".
  parts.distribution = std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr ? "app_store" : "direct";
  parts.identity = *identity;
  parts.enabled_flag = std::move(flag);
  parts.clock = std::move(setup.clock);
  return std::make_shared<Analytics>(std::move(parts));
}

AnalyticsService analytics_service() {
  AnalyticsService service;
  service.project_key =
      framework::test_override("TESSARINE_POSTHOG_KEY").value_or(TESSARINE_POSTHOG_KEY);
  if (auto host = framework::test_override("TESSARINE_POSTHOG_HOST")) {
    service.host = std::move(*host);
    service.allow_loopback_http = true;  // still limited to 127.0.0.1 by the client
  } else {
    service.host = TESSARINE_POSTHOG_HOST;
  }
  return service;
}

std::shared_ptr<Analytics> init_analytics(framework::App& app) {
  AnalyticsService service = analytics_service();
  AnalyticsSetup setup;
  setup.project_key = std::move(service.project_key);
  setup.host = std::move(service.host);
  setup.allow_loopback_http = service.allow_loopback_http;
  setup.settings_dir = app.roaming_data_dir();
  setup.app_version = app.version();
  return init_analytics_from(std::move(setup));
}

void enqueue_event(Analytics& analytics, Event event) {
  // Scrubbed before anything else, so the backends are handed only the scrubbed report.
  if (auto* report = std::get_if<ExceptionProperties>(&event.record)) {
    *report = scrub_exception(std::move(*report));
  }
  // A fault inside a capture reports from this very thread: the identity
  // lock is not reentrant, so that report is dropped rather than deadlock.
  if (t_in_hand_off == &analytics) return;

  // Held to the end of the function, across each capture. Releasing it earlier would let a switch
  // to off discard the queues while this event is still on its way into one.
  std::lock_guard identity_lock(analytics.identity_mutex_);
  if (!analytics.identity_.enabled || analytics.backends.empty()) return;
  const HandOffMark mark(analytics);

  // The session id stays empty here and is filled in below, under the session lock. That lock is
  // taken inside the identity lock; keep this order.
  EventContext context{std::move(event), analytics.identity_.installation_id, Uuid{},
                       analytics.app_version, kPlatform, analytics.distribution};
  {
    std::lock_guard session_lock(analytics.session_mutex_);
    AnalyticsSession& session = analytics.session_;
    const auto now = analytics.clock();
    // The two limits differ at the edge. Fractions are dropped first, so a pause of the idle limit
    // plus 0.9 s counts as the limit and keeps the session, while an age of exactly the age limit
    // starts a new one.
    const bool ran_out = whole_seconds(session.last_activity, now) > kSessionIdleLimit ||
                         whole_seconds(session.started, now) >= kSessionAgeLimit;
    if (ran_out) {
      session.id = new_uuid_v7();
      session.started = now;
    }
    // Updated for old and new sessions alike, so steady use keeps the idle limit away and leaves
    // the age limit to end the session.
    session.last_activity = now;
    context.session_id = session.id;
  }

  for (const auto& backend : analytics.backends) {
    bool captured = false;
    // A throw counts like a returned error: it is logged, and the next backend still gets the
    // event.
    try {
      captured = backend->capture(context).has_value();
    } catch (...) {
      captured = false;
    }
    if (!captured) {
      log::warn(kLogTarget, "couldn't enqueue analytics event",
                {{"provider", std::string(backend->name())}});
    }
  }
}

// Off takes effect in memory first and is then stored; on is stored first and only then takes
// effect. So when the write fails, a switch to off still holds for this run, and a switch to on
// changes nothing in memory. The setting lock spans the whole change, so two callers cannot leave
// the file and the memory with different outcomes.
Result<void> set_analytics_enabled(Analytics& analytics, bool enabled) {
  if (!analytics.settings_dir) return fail("analytics is not configured");
  std::lock_guard setting_lock(analytics.setting_mutex_);
  Uuid installation_id;
  {
    std::lock_guard lock(analytics.identity_mutex_);
    if (!enabled) {
      analytics.identity_.enabled = false;
      analytics.enabled_flag->store(false, std::memory_order_release);
    }
    // The id is carried over unchanged, so switching off and on again keeps the same installation.
    // The lock ends here, before the discard and the file write, so neither holds up other users
    // of the identity.
    installation_id = analytics.identity_.installation_id;
  }
  if (!enabled) {
    // Every hand-off that saw the setting on has ended (each holds the
    // identity lock), so the backends hold all it queued.
    for (const auto& backend : analytics.backends) backend->discard();
  }
  if (auto written =
          analytics.store_identity(*analytics.settings_dir, Identity{installation_id, enabled});
      !written) {
    return std::unexpected(written.error());
  }
  if (enabled) {
    std::lock_guard lock(analytics.identity_mutex_);
    analytics.identity_.enabled = true;
    analytics.enabled_flag->store(true, std::memory_order_release);
  }
  return {};
}

std::string write_analytics_status(bool enabled, bool configured) {
  framework::Json status = framework::Json::object();
  status["enabled"] = enabled;
  status["configured"] = configured;
  return status.dump();
}

void flush_analytics(const std::shared_ptr<Analytics>& analytics, std::function<void()> done) {
  const auto& backends = analytics->backends;
  if (backends.empty()) {
    done();
    return;
  }
  // Set to the full count before a thread starts, so an early finisher cannot bring it to zero.
  // With two backends fetch_sub returns 2, then 1, and the task that sees 1 calls `done`, once.
  auto left = std::make_shared<std::atomic<std::size_t>>(backends.size());
  auto finish = std::make_shared<std::function<void()>>(std::move(done));
  for (const auto& backend : backends) {
    // Captures copies of the shared pointers, so a detached thread keeps its backend alive even if
    // the Analytics object goes first.
    auto task = [backend, left, finish] {
      set_thread_name("analytics-flush");
      try {
        backend->flush();
      } catch (...) {
        // A flush that fails does not keep the others from being awaited.
      }
      if (left->fetch_sub(1, std::memory_order_acq_rel) == 1) (*finish)();
    };
    try {
      // The thread gets a copy of `task`, so it is still whole if the thread cannot be started. It
      // then runs on the calling thread, which waits for that flush; without it the count would
      // never reach zero.
      std::thread(task).detach();
    } catch (const std::system_error&) {
      task();
    }
  }
}

void report_scan_still_running(framework::App& app, const api::StillRunningRecord& record) {
  // Without an Analytics state in the app the record is dropped.
  if (auto state = app.state<Analytics>()) enqueue_event(*state, Event{record});
}

}  // namespace tessarine::analytics
