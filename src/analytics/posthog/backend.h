#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "analytics/backend.h"
#include "analytics/posthog/client.h"

// The PostHog backend: maps each analytics event onto one event of the
// capture interface and hands it to the client; flushes the client at exit
// and after a fault.
namespace tessarine::analytics::posthog {

inline constexpr std::string_view kBackendName = "posthog";

// How long crash_flush holds its caller beyond the flush's own time-out.
inline constexpr std::chrono::milliseconds kCrashFlushGrace{200};

class PostHogBackend final : public AnalyticsBackend {
 public:
  explicit PostHogBackend(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  [[nodiscard]] std::string_view name() const override { return kBackendName; }
  // Ordinary events keep their name and send their JSON properties; an
  // "exception" event becomes "$exception" (see build_exception_event). Both
  // get "app_version", "platform", "distribution", "$session_id" and
  // "$process_person_profile" false; the distinct id is the installation id.
  Result<void> capture(const EventContext& context) override;
  // Shuts the client down (see Client::shutdown).
  void flush() override;
  // Starts the thread "posthog-crash-flush", which asks the client to
  // deliver now with a deadline of `timeout`, and waits for it at most
  // `timeout` + 200 ms; the thread is never joined.
  void crash_flush(std::chrono::nanoseconds timeout) override;
  // Client::discard_pending.
  void discard() override { client_->discard_pending(); }

  [[nodiscard]] const std::shared_ptr<Client>& client() const { return client_; }

 private:
  std::shared_ptr<Client> client_;
};

// The capture interface's event for an ordinary (not "exception") event.
[[nodiscard]] Event build_plain_event(const EventContext& context);

// The "$exception" event of an exception report: "$exception_list" (one
// exception object with type, value, mechanism and a raw stack trace),
// "$exception_level" ("warning" when handled, else "error") and "source".
[[nodiscard]] Event build_exception_event(const EventContext& context,
                                          const ExceptionProperties& report);

// The report's frames as the service reads them, last frame first; each with
// "platform" "custom", "lang" ("javascript" for the page, else the source's
// name), "function", "filename", "lineno" (null without a line), "in_app"
// (the file begins with "src/" or "assets/") and "resolved" true.
[[nodiscard]] Value to_posthog_frames(const std::vector<ExceptionFrame>& frames,
                                      ExceptionSource source);

// The body of the thread "posthog-crash-flush": delivers now, until `timeout`
// from now at the latest, then signals `done`.
void crash_flush_thread(std::promise<void> done, std::chrono::nanoseconds timeout,
                        std::shared_ptr<Client> client);

}  // namespace tessarine::analytics::posthog
