#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "ai/exclusions.h"
#include "ai/provider/answers.h"
#include "ai/provider/settings.h"
#include "ai/records.h"

// The state of AI insights, managed beside the Api (looked up by type): the
// answer cache with its file, the clear lock, the request limiter, the
// review flow's memo and the paths the user hid from suggestions
// (AiExclusions, exclusions.h).
//
// Lock order: clear_lock (only ever tried, never waited for) before any
// mutex; save_lock before answer_file_mutex before answers_mutex; the other
// mutexes one at a time and briefly. No mutex is held across a backend
// request or a file write; the load at start-up (load_answer_cache) holds
// the cache's three while it reads the file, so that nothing uses the cache
// before it is loaded.
namespace tessarine::ai {

// At most kMaxInFlight backend requests at once, across every AI flow. A
// caller waits, without a time limit, for a free slot; it never fails.
class RequestLimiter {
 public:
  static constexpr std::uint64_t kMaxInFlight = 3;

  void acquire();
  // Gives a slot back and wakes one waiter. Only after acquire().
  void release();

  [[nodiscard]] std::uint64_t in_flight() const;
  [[nodiscard]] std::uint64_t waiting() const;
  // Blocks until at least `count` callers wait in acquire(). For tests,
  // which must know that a caller waits rather than that it was slow.
  void wait_until_waiting(std::uint64_t count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t in_flight_ = 0;  // guarded by mutex_; never above kMaxInFlight
  std::uint64_t waiting_ = 0;    // guarded by mutex_
};

// One slot of a RequestLimiter, held from construction to destruction.
class RequestSlot {
 public:
  explicit RequestSlot(RequestLimiter& limiter) : limiter_(limiter) { limiter_.acquire(); }
  ~RequestSlot() { limiter_.release(); }
  RequestSlot(const RequestSlot&) = delete;
  RequestSlot& operator=(const RequestSlot&) = delete;

 private:
  RequestLimiter& limiter_;
};

// The review flow's one-slot memo: its last list key and reply.
struct ReviewMemo {
  std::string list_key;
  InsightsReply reply;
};

// Seconds since the Unix epoch by some clock; negative before 1970.
using SecondsClock = std::function<std::int64_t()>;

// The system clock in whole seconds since the Unix epoch.
[[nodiscard]] inline std::int64_t system_clock_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

struct AiState {
  // No backend until start-up sets one; the system clock.
  AiState() = default;
  AiState(BackendEndpoint endpoint, SecondsClock clock_seconds)
      : backend(std::move(endpoint)), clock(std::move(clock_seconds)) {}
  AiState(const AiState&) = delete;
  AiState& operator=(const AiState&) = delete;

  // Set by start-up (backend_endpoint_from_environment) before any command
  // can run; constant from then on.
  BackendEndpoint backend;
  // Constant after construction.
  const SecondsClock clock = system_clock_seconds;

  std::mutex answers_mutex;
  AnswerMap answers;  // guarded by answers_mutex; keys in byte order

  std::mutex answer_file_mutex;
  std::optional<std::filesystem::path> answer_file;  // guarded by answer_file_mutex

  // Held shared by a flow around its backend work and cache update, and
  // exclusively by a clearing; both only ever tried (ai_busy when taken).
  std::shared_mutex clear_lock;

  RequestLimiter limiter;

  std::mutex save_lock;  // serialises whole saves of the answer file

  std::mutex review_memo_mutex;
  std::optional<ReviewMemo> review_memo;  // guarded by review_memo_mutex

  // Held by the one review that runs; only ever tried (ai_busy when taken).
  std::mutex review_lock;

  // The paths hidden from suggestions, under their own lock.
  AiExclusions excluded_paths;
};

}  // namespace tessarine::ai
