#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/uuid.h"
#include "base/error.h"

// A client of the PostHog capture interface: events are queued in memory
// (bounded), and a background sender thread ("posthog-sender") delivers them
// in batches to the host's /batch/ endpoint over HTTPS with libcurl, bodies
// as plain JSON. Capturing never waits for the network.
//
// The sender sends as soon as `flush_at` events wait, or `flush_interval`
// after the first of them arrived; on request (deliver_now); and at shutdown,
// for at most `shutdown_timeout`, after which the rest is dropped. A batch
// that fails for a reason worth retrying (no connection, time-out, HTTP 429
// or 5xx) is sent again up to `max_retries` times, `retry_backoff` apart
// (doubling); a batch given up is reported once to the delivery-error hooks.
//
// All member functions are thread-safe.
namespace tessarine::analytics::posthog {

// Property values. Nested objects keep their keys in ascending byte order.
using Value = nlohmann::json;

// One event of the capture interface.
struct Event {
  std::string name;
  std::string distinct_id;
  Value properties = Value::object();  // key -> value; a key is held once
  Uuid uuid;                           // the event's own id, time-ordered
  std::chrono::system_clock::time_point timestamp;
};

// A new event with an empty property map, its id and time taken now.
[[nodiscard]] Event make_event(std::string name, std::string distinct_id);
// Stores `value` under `key`, replacing an earlier value.
void add_property(Event& event, std::string key, Value value);

// What a failed delivery reports to the delivery-error hooks.
struct DeliveryError {
  std::string message;
  std::size_t events = 0;  // the events of the batch that was given up
};

// Runs on the sender for every event as it goes into a batch; returns the
// event (possibly changed) or none to drop it.
using BeforeSend = std::function<std::optional<Event>(Event)>;
using OnDeliveryError = std::function<void(const DeliveryError&)>;

struct ClientOptions {
  std::string api_key;                             // sent with every batch, unchanged
  std::string host = "https://us.i.posthog.com";  // scheme and host, no path
  std::chrono::milliseconds request_timeout{30000};
  std::size_t flush_at = 100;        // send at once when this many wait
  std::size_t max_batch_size = 100;  // most events per request
  std::size_t max_queue_size = 10000;  // events accepted and not yet finished
  std::chrono::milliseconds shutdown_timeout{30000};
  std::chrono::milliseconds flush_interval{5000};
  bool disable_geoip = false;  // every event carries "$geoip_disable": true
  bool is_server = true;       // every event carries "$is_server": true
  unsigned max_retries = 3;
  std::chrono::milliseconds retry_backoff{500};
  std::vector<BeforeSend> before_send;
  std::vector<OnDeliveryError> on_error;
  // Test seam: allows the host http://127.0.0.1[:port]. Every other host must
  // be https://, and certificates are always verified.
  bool allow_loopback_http = false;
};

// Refuses options the client cannot work with: an empty key, a host that is
// not an https:// origin (see allow_loopback_http), a zero count or limit.
[[nodiscard]] Result<void> check_options(const ClientOptions& options);

class Client {
 public:
  // Starts the sender thread. When it cannot be started the client keeps
  // working without one: capture drops everything, flushes end at once.
  // The options should have passed check_options.
  explicit Client(ClientOptions options);
  // Stops the sender without draining (an unfinished request is abandoned)
  // and waits for it.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues the event. Dropped without a message after shutdown or without a
  // sender; dropped with one warning ("PostHog queue is full", field
  // `capacity`) when max_queue_size events are held, and no further such
  // warning until the queue has been empty again.
  void capture(Event event);

  // Asks the sender to deliver every event captured before this call (the
  // batch being filled and one waiting for a retry included) and waits for
  // it, until `deadline` at the latest. True when the sender answered. Ends
  // at once without a sender or after shutdown. The client stays open.
  bool deliver_now(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Closes the client for good (later events are dropped without a message);
  // the first call has the sender deliver what is queued for at most
  // shutdown_timeout (the rest is dropped with a warning giving their
  // number). Every call then waits until the sender has stopped; a call on
  // the sender's own thread waits for nothing.
  void shutdown();

  // Drops every event not yet delivered: the queue, a batch kept for
  // another attempt and the batch being sent, whose request is abandoned and
  // never tried again. The client stays open for later events.
  void discard_pending();

  [[nodiscard]] bool has_sender() const { return sender_.joinable(); }
  [[nodiscard]] bool closed() const;

 private:
  struct Batch {
    std::vector<Event> events;
    unsigned attempts = 0;
    std::chrono::steady_clock::time_point retry_at;
  };
  // Abandoned: cut off by the shutdown limit or the destructor.
  enum class Sent { Delivered, Retry, GaveUp, Abandoned };

  void run();
  // Sends one batch (hooks already applied); called without the lock.
  Sent send(const std::vector<Event>& events, std::chrono::steady_clock::time_point abort_at,
            std::uint64_t discards, std::string& error);
  // Delivers `batch` (runs the before-send hooks on a new one), keeps it for
  // a retry or reports it; releases the lock meanwhile. A batch whose events
  // were discarded meanwhile is dropped without a word. The number of its
  // events that were abandoned.
  std::size_t deliver(std::unique_lock<std::mutex>& lock, Batch batch, bool retry_later,
                      std::chrono::steady_clock::time_point abort_at);
  [[nodiscard]] Batch take_batch();  // lock held
  void report(const DeliveryError& error);
  void note_finished(std::size_t count);  // lock held

  const ClientOptions options_;
  const std::string url_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // to the sender
  std::condition_variable stopped_;  // from the sender
  std::deque<Event> queue_;
  std::optional<Batch> retry_;
  std::size_t in_flight_ = 0;  // taken from the queue, not yet finished
  std::optional<std::chrono::steady_clock::time_point> first_waiting_;
  bool full_warned_ = false;
  std::size_t abandoned_ = 0;  // events of batches cut off by the shutdown limit
  // When the shutdown's delivery ends (steady clock ticks); far until then.
  std::atomic<std::chrono::steady_clock::rep> drain_deadline_{
      std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
  bool closed_ = false;
  // Counts discard_pending calls; changed under mutex_, read by a delivery
  // under way without it.
  std::atomic<std::uint64_t> discards_{0};
  std::atomic<bool> stop_now_{false};  // the destructor: stop without draining
  bool sender_stopped_ = false;
  std::optional<std::promise<void>> shutdown_reply_;
  std::vector<std::promise<void>> deliver_requests_;
  void* curl_ = nullptr;  // the sender's HTTP handle; sender thread only
  std::thread sender_;
};

}  // namespace tessarine::analytics::posthog
