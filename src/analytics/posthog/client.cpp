/*
 * Takes events from calling threads into a bounded queue and has one background thread post them
 * in JSON batches over libcurl. Callers change the shared state under one mutex and signal the
 * sender, whose loop picks the next job, takes a batch and releases the mutex for hooks and
 * network. Flush and shutdown callers leave a promise and wait for the sender to fulfil it.
 * Atomics carry the stop flag, the drain deadline and the discard count into a running transfer,
 * which can't take the mutex. Events taken from the queue count as in flight until delivered,
 * dropped or given up.
 */
#include "analytics/posthog/client.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <utility>

#include "base/log.h"
#include "base/thread_name.h"
#include "base/timed_wait.h"

namespace tessarine::analytics::posthog {

namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::analytics::posthog";
constexpr std::string_view kLibName = "tessarine-posthog";
constexpr std::string_view kLibVersion = "1.0.0";

using Clock = std::chrono::steady_clock;

// UTC with milliseconds: 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z". strftime has no
// field for fractions, so they are appended at the offset it returned.
std::string iso_time(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms.count() % 1000));
  return text;
}

struct OsInfo {
  std::string name = "Linux";
  std::string version;
};

// The function-local static is initialised once even when several threads capture at the same
// time. If uname fails, the name stays "Linux" and the version empty.
const OsInfo& os_info() {
  static const OsInfo info = [] {
    OsInfo out;
    struct utsname names {};
    if (uname(&names) == 0) {
      out.name = names.sysname;
      out.version = names.release;
    }
    return out;
  }();
  return info;
}

// Called by the constructor before its sender thread starts, so the global set-up is complete
// before a handle is made.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Claims the whole block as consumed; a smaller number would make libcurl fail the transfer.
// Without a write callback libcurl would print the response body to stdout.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Lives on the stack of send for one transfer and points at the client's atomics, so the callback
// can watch them without the mutex.
struct Abort {
  const std::atomic<bool>* stop;
  const std::atomic<Clock::rep>* drain_deadline;  // set by the shutdown
  const std::atomic<std::uint64_t>* discards;     // changed: the batch was discarded
  std::uint64_t discards_at_start;
  Clock::time_point at;
  bool fired = false;
};

// libcurl calls this repeatedly during a transfer, and a non-zero result ends it. The drain
// deadline is loaded afresh each time because a shutdown may bring it forward while the request is
// running.
int on_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* abort = static_cast<Abort*>(data);
  const auto now = Clock::now();
  const Clock::time_point drain{Clock::duration(abort->drain_deadline->load())};
  if (abort->stop->load(std::memory_order_relaxed) || now >= abort->at || now >= drain ||
      abort->discards->load() != abort->discards_at_start) {
    abort->fired = true;
    return 1;
  }
  return 0;
}

// Accepts "host" or "host:port" with a port of one to five digits. A path, user information or
// bracketed IPv6 address fails on its characters, and a second colon fails the digit test of the
// port.
bool valid_authority(std::string_view authority) {
  if (authority.empty()) return false;
  const auto colon = authority.find(':');
  const auto host = authority.substr(0, colon);
  if (host.empty() || !std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-';
      })) {
    return false;
  }
  if (colon == std::string_view::npos) return true;
  const auto port = authority.substr(colon + 1);
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string_view without_trailing_slash(std::string_view host) {
  if (host.ends_with('/')) host.remove_suffix(1);
  return host;
}

// Non-zero with the loopback seam: the host is plain HTTP to 127.0.0.1.
bool is_loopback_http(std::string_view host) {
  host = without_trailing_slash(host);
  constexpr std::string_view prefix = "http://127.0.0.1";
  if (!host.starts_with(prefix)) return false;
  const auto rest = host.substr(prefix.size());
  return rest.empty() || (rest.front() == ':' && valid_authority("127.0.0.1" + std::string(rest)));
}

}  // namespace

// Id and time are fixed here rather than at sending, so a retried batch carries the same ids and a
// delayed event keeps its original time.
Event make_event(std::string name, std::string distinct_id) {
  Event event;
  event.name = std::move(name);
  event.distinct_id = std::move(distinct_id);
  event.uuid = new_uuid_v7();
  event.timestamp = std::chrono::system_clock::now();
  return event;
}

void add_property(Event& event, std::string key, Value value) {
  event.properties[std::move(key)] = std::move(value);
}

Result<void> check_options(const ClientOptions& options) {
  if (options.api_key.empty()) return fail("the project key is empty", Errc::InvalidArgument);
  const std::string_view host = without_trailing_slash(options.host);
  const bool https = host.starts_with("https://") && valid_authority(host.substr(8));
  if (!https && !(options.allow_loopback_http && is_loopback_http(host))) {
    return fail("the host is not an https:// origin", Errc::InvalidArgument);
  }
  // A zero flush_at would keep the sender's loop busy with empty batches, a zero max_batch_size
  // would take nothing from the queue, and libcurl reads a zero time-out as no limit.
  if (options.flush_at == 0 || options.max_batch_size == 0 || options.max_queue_size == 0 ||
      options.request_timeout.count() <= 0 || options.flush_interval.count() <= 0) {
    return fail("a count or a time limit is zero", Errc::InvalidArgument);
  }
  return {};
}

Client::Client(ClientOptions options)
    : options_(std::move(options)),
      url_(std::string(without_trailing_slash(options_.host)) + "/batch/") {
  init_curl_once();
  try {
    // If this throws, sender_ stays non-joinable, which is what capture, deliver_now and shutdown
    // test to return early.
    sender_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No sender: the client drops what it is given.
    log::warn(kLogTarget, "PostHog sender thread couldn't be started; events are dropped");
  }
}

Client::~Client() {
  {
    // Under the lock, or the sender could miss the wake-up between its test
    // and its wait.
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Ends the sender's loop and, through on_progress, a request under way, so the join below
    // needn't wait for the request time-out.
    stop_now_.store(true);
  }
  wake_.notify_all();
  if (sender_.joinable()) {
    if (sender_.get_id() == std::this_thread::get_id()) {
      sender_.detach();
    } else {
      sender_.join();
    }
  }
}

bool Client::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Client::capture(Event event) {
  // The standard properties are added before the lock is taken, to hold it briefly. They replace
  // values the caller set under the same keys.
  const auto& os = os_info();
  add_property(event, "$lib", std::string(kLibName));
  add_property(event, "$lib_version", std::string(kLibVersion));
  add_property(event, "$os", os.name);
  add_property(event, "$os_version", os.version);
  if (options_.disable_geoip) add_property(event, "$geoip_disable", true);
  if (options_.is_server) add_property(event, "$is_server", true);

  std::unique_lock lock(mutex_);
  if (closed_ || sender_stopped_ || !sender_.joinable()) return;
  // Events being sent or kept for a retry still take up room: with a limit of 10000, 9900 queued
  // and 100 in flight, the next event is dropped.
  if (queue_.size() + in_flight_ >= options_.max_queue_size) {
    if (!full_warned_) {
      // Set while the lock is still held, so that of several threads finding the queue full just
      // one logs.
      full_warned_ = true;
      lock.unlock();
      log::warn(kLogTarget, "PostHog queue is full; events are dropped",
                {{"capacity", std::to_string(options_.max_queue_size)}});
    }
    return;
  }
  // The flush interval runs from the first waiting event; later arrivals don't move it, so steady
  // traffic can't postpone a flush.
  if (queue_.empty()) first_waiting_ = Clock::now();
  queue_.push_back(std::move(event));
  lock.unlock();
  wake_.notify_all();
}

// The sender fulfils the promise once it has worked through the events. True therefore means that
// an attempt is over, not that it succeeded: a batch may be waiting for a retry or have been given
// up. On the sender's own thread waiting would block forever, hence the early return.
bool Client::deliver_now(std::optional<Clock::time_point> deadline) {
  if (!sender_.joinable() || sender_.get_id() == std::this_thread::get_id()) return true;
  std::future<void> reply;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || sender_stopped_) return true;
    deliver_requests_.emplace_back();
    reply = deliver_requests_.back().get_future();
  }
  wake_.notify_all();
  if (!deadline) {
    reply.wait();
    return true;
  }
  // After a time-out the request stays listed and the sender answers it later; dropping the future
  // does no harm.
  return reply.wait_until(*deadline) == std::future_status::ready;
}

void Client::shutdown() {
  if (!sender_.joinable()) return;
  if (sender_.get_id() == std::this_thread::get_id()) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return;
  }
  std::future<void> reply;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      closed_ = true;
      // A delivery under way is cut off at the same limit as the drain.
      drain_deadline_.store((Clock::now() + options_.shutdown_timeout).time_since_epoch().count());
      // The presence of this promise switches the sender to draining. The deadline is stored
      // before it under the same lock, so the sender finds it set.
      shutdown_reply_.emplace();
      reply = shutdown_reply_->get_future();
    }
  }
  wake_.notify_all();
  // Just the call that closed the client holds a valid future; later calls go straight to waiting
  // for the sender's end.
  if (reply.valid()) reply.wait();
  std::unique_lock lock(mutex_);
  wait_rechecking(stopped_, lock, [this] { return sender_stopped_; });
}

void Client::discard_pending() {
  std::lock_guard lock(mutex_);
  // A running transfer sees the changed count in on_progress and aborts; deliver compares it again
  // afterwards, in case the request had already ended.
  discards_.fetch_add(1);
  queue_.clear();
  first_waiting_.reset();
  // Events kept for a retry are still counted in flight and are released here. Those of a batch
  // being sent are released by deliver, so they must not be subtracted here too.
  std::size_t held = 0;
  if (retry_) held = retry_->events.size();
  retry_.reset();
  note_finished(held);
}

// Takes events from the front, keeping their order: 250 waiting with a limit of 100 leave as 100,
// 100 and 50.
Client::Batch Client::take_batch() {
  Batch batch;
  const std::size_t n = std::min(queue_.size(), options_.max_batch_size);
  batch.events.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    batch.events.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  in_flight_ += n;
  // When events remain, the old start time stays, so the rest goes out early rather than late.
  if (queue_.empty()) first_waiting_.reset();
  return batch;
}

void Client::note_finished(std::size_t count) {
  // The minimum keeps the unsigned counter from wrapping below zero.
  in_flight_ -= std::min(count, in_flight_);
  if (queue_.empty() && in_flight_ == 0) full_warned_ = false;
}

// Called without the lock, so a hook may call back into the client. A throwing hook doesn't keep
// the following ones from running.
void Client::report(const DeliveryError& error) {
  for (const auto& hook : options_.on_error) {
    try {
      hook(error);
    } catch (...) {
      // A hook's fault stays with the hook.
    }
  }
}

Client::Sent Client::send(const std::vector<Event>& events, Clock::time_point abort_at,
                          std::uint64_t discards, std::string& error) {
  Value batch = Value::array();
  for (const Event& event : events) {
    batch.push_back(Value{{"event", event.name},
                          {"distinct_id", event.distinct_id},
                          {"properties", event.properties},
                          {"timestamp", iso_time(event.timestamp)},
                          {"uuid", event.uuid.to_string()}});
  }
  const Value body_value{{"api_key", options_.api_key},
                         {"batch", std::move(batch)},
                         {"sent_at", iso_time(std::chrono::system_clock::now())}};
  // With the replace handler, invalid UTF-8 in an event becomes a replacement character. The
  // default handler would throw, and an exception leaving the sender thread would end the process.
  const std::string body = body_value.dump(-1, ' ', false, Value::error_handler_t::replace);

  // The handle is kept between batches so that libcurl can reuse the connection; run frees it when
  // nothing is waiting.
  if (curl_ == nullptr) curl_ = curl_easy_init();
  CURL* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr) {
    error = "couldn't make an HTTP handle";
    return Sent::GaveUp;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  Abort abort{&stop_now_, &drain_deadline_, &discards_, discards, abort_at};
  const bool plain = options_.allow_loopback_http && is_loopback_http(options_.host);
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  // A redirect isn't followed, so the body with its key isn't passed on to another address; a 301
  // ends as GaveUp below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which is unsuitable in a multi-threaded
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps the pointer without copying, so body must live until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tessarine-posthog/1.0");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  // Progress reporting is off by default; without this on_progress would not be called and nothing
  // could cut a transfer short.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle outlives the list, so it must let go of it before the list is freed.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  // Tested before the result code, because an abort also yields an error code and would otherwise
  // count as a failure worth retrying.
  if (abort.fired) {
    error = "the delivery was abandoned";
    return Sent::Abandoned;
  }
  if (rc != CURLE_OK) {
    error = curl_easy_strerror(rc);
    return Sent::Retry;
  }
  if (status >= 200 && status < 300) return Sent::Delivered;
  error = "HTTP status " + std::to_string(status);
  return status == 429 || status >= 500 ? Sent::Retry : Sent::GaveUp;
}

// Expects the lock held and returns with it held, but other threads may change the queue, the
// retry slot and the flags in between, so callers must test them again.
std::size_t Client::deliver(std::unique_lock<std::mutex>& lock, Batch batch, bool retry_later,
                            Clock::time_point abort_at) {
  const std::size_t taken = batch.events.size();
  // Read before unlocking, so that a discard at any point from here on shows up as a difference.
  const std::uint64_t discards = discards_.load();
  lock.unlock();
  if (batch.attempts == 0) {
    // The hooks see each event once, when it first goes into a batch.
    std::vector<Event> kept;
    kept.reserve(taken);
    for (Event& event : batch.events) {
      // Hooks run in order, each receiving the previous one's result; an empty result or an
      // exception drops this event alone.
      std::optional<Event> current = std::move(event);
      for (const auto& hook : options_.before_send) {
        if (!current) break;
        try {
          current = hook(std::move(*current));
        } catch (...) {
          current.reset();
        }
      }
      if (current) kept.push_back(std::move(*current));
    }
    batch.events = std::move(kept);
  }
  Sent outcome = Sent::Delivered;
  std::string error;
  if (!batch.events.empty()) outcome = send(batch.events, abort_at, discards, error);
  lock.lock();
  const std::size_t sent = batch.events.size();
  // Releases what the hooks dropped: of 100 taken with 97 kept, 3 finish here and 97 stay counted
  // until their outcome is settled.
  note_finished(taken - sent);
  if (discards_.load() != discards) {
    note_finished(sent);
    return 0;
  }
  // There is one retry slot. A batch that fails while another occupies it is given up and
  // reported, as is one out of attempts.
  if (outcome == Sent::Retry && retry_later && !retry_ && batch.attempts < options_.max_retries &&
      !stop_now_.load()) {
    // With the default 500 ms the waits are 500, 1000 and 2000 ms, and a fourth failure is
    // reported. The cap limits the factor to 1024 and keeps the shift in range.
    const auto backoff = options_.retry_backoff * (1u << std::min(batch.attempts, 10u));
    // A non-zero count also keeps the before-send hooks from running again on the retry.
    ++batch.attempts;
    batch.retry_at = Clock::now() + backoff;
    retry_ = std::move(batch);
    return 0;
  }
  note_finished(sent);
  if (outcome == Sent::Abandoned) {
    abandoned_ += sent;
    return sent;
  }
  if (outcome != Sent::Delivered) {
    lock.unlock();
    report(DeliveryError{error, sent});
    lock.lock();
  }
  return 0;
}

// Each turn handles the most urgent job and starts over: shutdown, flush requests, a due retry, a
// full or old batch, then sleep. Starting over matters because a delivery releases the lock.
void Client::run() {
  set_thread_name("posthog-sender");
  const auto far = Clock::time_point::max();
  std::unique_lock lock(mutex_);
  while (!stop_now_.load()) {
    if (shutdown_reply_) {
      // Deliver what is left for at most the shutdown limit; drop the rest.
      const Clock::time_point abort_at{Clock::duration(drain_deadline_.load())};
      // The kept batch goes first, without waiting for its retry time, and gets one last attempt.
      // The slot is emptied before deliver unlocks, so a discard meanwhile can't count these
      // events twice.
      if (retry_) {
        Batch batch = std::move(*retry_);
        retry_.reset();
        (void)deliver(lock, std::move(batch), false, abort_at);
      }
      while (!queue_.empty() && Clock::now() < abort_at && !stop_now_.load()) {
        (void)deliver(lock, take_batch(), false, abort_at);
      }
      const std::size_t dropped = abandoned_ + queue_.size();
      queue_.clear();
      first_waiting_.reset();
      if (dropped > 0) {
        log::warn(kLogTarget, "PostHog shutdown dropped undelivered events",
                  {{"count", std::to_string(dropped)}});
      }
      shutdown_reply_->set_value();
      shutdown_reply_.reset();
      break;
    }
    if (!deliver_requests_.empty()) {
      // Moved out, so a request arriving during the deliveries joins a fresh list and is served on
      // the next turn.
      auto requests = std::move(deliver_requests_);
      deliver_requests_.clear();
      std::size_t left = queue_.size();  // captured before the requests were seen
      if (retry_) {
        Batch batch = std::move(*retry_);
        retry_.reset();
        (void)deliver(lock, std::move(batch), true, far);
      }
      // The count bounds the loop, so events captured meanwhile can't hold up the reply: from 150,
      // batches of 100 leave 50 and then 0, even if newer events fill the second one.
      while (left > 0 && !queue_.empty() && !stop_now_.load()) {
        Batch batch = take_batch();
        left -= std::min(left, batch.events.size());
        (void)deliver(lock, std::move(batch), true, far);
      }
      for (auto& request : requests) request.set_value();
      continue;
    }
    const auto now = Clock::now();
    if (retry_ && now >= retry_->retry_at) {
      Batch batch = std::move(*retry_);
      retry_.reset();
      (void)deliver(lock, std::move(batch), true, far);
      continue;
    }
    if (queue_.size() >= options_.flush_at ||
        (first_waiting_ && now >= *first_waiting_ + options_.flush_interval)) {
      (void)deliver(lock, take_batch(), true, far);
      continue;
    }
    auto wake_at = far;
    if (retry_) wake_at = std::min(wake_at, retry_->retry_at);
    if (first_waiting_) wake_at = std::min(wake_at, *first_waiting_ + options_.flush_interval);
    // The last test catches an event that arrives in an empty queue during the sleep and is due
    // before wake_at; the sender then wakes to work out a nearer time.
    const auto ready = [this, wake_at] {
      return stop_now_.load() || shutdown_reply_.has_value() || !deliver_requests_.empty() ||
             queue_.size() >= options_.flush_at ||
             (first_waiting_ && *first_waiting_ + options_.flush_interval < wake_at);
    };
    if (wake_at == far) {
      if (curl_ != nullptr) {
        // Nothing waits to go: the HTTP handle goes until the next batch, and
        // with it the descriptors it holds (its wake-up pair and the
        // connection), which a process under a low limit needs elsewhere.
        void* handle = std::exchange(curl_, nullptr);
        lock.unlock();
        curl_easy_cleanup(static_cast<CURL*>(handle));
        lock.lock();
        // Events may have arrived while the lock was released, so wake_at is out of date and
        // everything is tested again.
        continue;
      }
      wait_rechecking(wake_, lock, ready);
    } else {
      wake_.wait_until(lock, wake_at, ready);
    }
  }
  // Set under the lock before the lists are answered: capture and deliver_now turn callers away
  // from now on, so no promise can be added and left unanswered.
  sender_stopped_ = true;
  // A request made while the sender stopped is answered: nothing more comes.
  for (auto& request : deliver_requests_) request.set_value();
  deliver_requests_.clear();
  // Still set when the destructor's stop ended the loop before the drain began.
  if (shutdown_reply_) {
    shutdown_reply_->set_value();
    shutdown_reply_.reset();
  }
  lock.unlock();
  stopped_.notify_all();
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_ = nullptr;
}

}  // namespace tessarine::analytics::posthog
