/*
 * Decides which log events pass a text filter and hands them to stdout, to in-memory sinks, or to
 * both. A filter string is parsed into per-target levels held by a subscriber, which is published
 * through an atomic pointer. Each write takes that pointer and the number of registered sinks,
 * returns early if neither wants the event, and otherwise copies the event to the sinks and
 * formats one line for the logger. Until a subscriber is installed, only the sinks receive
 * anything.
 */
#include "base/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "base/thread_name.h"

namespace tessarine::log {
namespace {

struct Directive {
  std::string target;  // empty: every target
  Level level;
};

std::optional<Level> parse_level(std::string_view s) {
  if (s == "trace") return Level::Trace;
  if (s == "debug") return Level::Debug;
  if (s == "info") return Level::Info;
  if (s == "warn") return Level::Warn;
  if (s == "error") return Level::Error;
  return std::nullopt;
}

// Splits the filter at commas and trims spaces around each part, so "info, net=debug" gives {"",
// Info} and {"net", Debug}. A part whose level after '=' isn't one of the five lower-case names is
// dropped without an error.
std::vector<Directive> parse_filter(std::string_view filter) {
  std::vector<Directive> out;
  while (!filter.empty()) {
    auto comma = filter.find(',');
    std::string_view part = filter.substr(0, comma);
    // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the whole
    // filter again and the loop would not end.
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A level name wins over a target of the same name: "debug" sets the level for every target,
      // while "debug=trace" addresses a target called debug.
      if (auto level = parse_level(part)) out.push_back({"", *level});
      // A bare target enables everything for it.
      else out.push_back({std::string(part), Level::Trace});
    } else if (auto level = parse_level(part.substr(eq + 1))) {
      out.push_back({std::string(part.substr(0, eq)), *level});
    }
  }
  return out;
}

struct Subscriber {
  std::vector<Directive> directives;
  std::shared_ptr<spdlog::logger> logger;
  Level floor = Level::Info;  // the lowest level any target lets through

  // The longest directive that is a prefix of the target decides, and of equally long ones the
  // last. With "warn,net=info,net::http=debug", "net::http::client" gets Debug, "net::dns" Info
  // and "db" Warn. The prefix is plain text, so "net" covers "network" too. Info applies when
  // nothing matches.
  Level threshold(std::string_view target) const {
    Level level = Level::Info;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& d : directives) {
      if (target.starts_with(d.target) && (!matched || d.target.size() >= best)) {
        level = d.level;
        best = d.target.size();
        matched = true;
      }
    }
    return level;
  }

  // The floor test is a cheap refusal before the directives are scanned; it relies on Level rising
  // from Trace to Error.
  bool lets_through(Level level, std::string_view target) const {
    return level >= floor && level >= threshold(target);
  }
};

// Writers decide without a lock: the current subscriber is read through an
// atomic pointer and the capture sinks are counted. A subscriber, once
// installed, lives until the process ends (few are ever installed), so a
// writer holding the pointer of a replaced one still writes safely.
std::mutex g_mutex;                                          // guards the two vectors
std::vector<CaptureSink*> g_captures;                        // guarded by g_mutex
std::vector<std::unique_ptr<const Subscriber>> g_installed;  // guarded by g_mutex
std::atomic<const Subscriber*> g_subscriber{nullptr};
std::atomic<std::size_t> g_capture_count{0};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void install_subscriber(std::string_view filter) {
  auto sub = std::make_unique<Subscriber>();
  sub->directives = parse_filter(filter);
  sub->logger = std::make_shared<spdlog::logger>(
      "tessarine", std::make_shared<spdlog::sinks::stdout_sink_mt>());
  sub->logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
  // The logger must pass everything, since lets_through has already chosen; spdlog's default level
  // would drop Trace and Debug.
  sub->logger->set_level(spdlog::level::trace);
  sub->logger->flush_on(spdlog::level::trace);
  // Starts from Info, the level of unmatched targets, so the floor can only go down: "error"
  // leaves it at Info and threshold refuses the rest.
  for (const auto& d : sub->directives) sub->floor = std::min(sub->floor, d.level);
  std::lock_guard lock(g_mutex);
  // The subscriber must be complete by now: this release store pairs with the acquire loads in
  // enabled and write, which read it without the lock.
  g_subscriber.store(sub.get(), std::memory_order_release);
  g_installed.push_back(std::move(sub));
}

void install_subscriber_from_env() {
  const char* value = std::getenv(kFilterVariable);
  install_subscriber(value != nullptr ? value : "");
}

bool enabled(Level level, std::string_view target) {
  // A registered sink takes every level and target, so the filter is not asked.
  if (g_capture_count.load(std::memory_order_acquire) > 0) return true;
  const Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
  return sub != nullptr && sub->lets_through(level, target);
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields, std::source_location where) {
  // The level is settled before anything is copied or locked: a call that
  // goes nowhere costs two atomic loads and the prefix match.
  const Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
  const bool to_subscriber = sub != nullptr && sub->lets_through(level, target);
  const bool to_captures = g_capture_count.load(std::memory_order_acquire) > 0;
  if (!to_subscriber && !to_captures) return;

  const std::string thread = current_thread_name();
  if (to_captures) {
    Event event{level, std::string(target), std::string(message), {}, thread, where};
    for (const auto& f : fields) event.fields.emplace_back(std::string(f.key), f.value);
    // Held across the pushes so that no sink can finish its destructor while a writer is using it.
    // The order is g_mutex, then the sink's own mutex.
    std::lock_guard lock(g_mutex);
    for (CaptureSink* sink : g_captures) sink->push(event);
  }
  if (!to_subscriber) return;
  std::string line;
  line.reserve(64 + message.size());
  line += level_name(level);
  line += ' ';
  if (!thread.empty()) {
    line += thread;
    line += ' ';
  }
  line += target;
  line += ": ";
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    line += f.value;
  }
  // The line goes in as an argument, so braces in a message are not read as format fields.
  sub->logger->log(to_spdlog(level), "{}", line);
}

struct CaptureSink::State {
  mutable std::mutex mutex;
  std::vector<Event> events;  // guarded by mutex
};

CaptureSink::CaptureSink() : state_(new State) {
  std::lock_guard lock(g_mutex);
  g_captures.push_back(this);
  g_capture_count.store(g_captures.size(), std::memory_order_release);
}

CaptureSink::~CaptureSink() {
  {
    // Unregisters before the state is deleted: once this lock is released, no writer can reach the
    // sink through g_captures.
    std::lock_guard lock(g_mutex);
    std::erase(g_captures, this);
    g_capture_count.store(g_captures.size(), std::memory_order_release);
  }
  delete state_;
}

void CaptureSink::push(const Event& event) {
  std::lock_guard lock(state_->mutex);
  state_->events.push_back(event);
}

std::vector<Event> CaptureSink::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::vector<Event> CaptureSink::matching(std::string_view prefix) const {
  std::vector<Event> out;
  // events() returns a copy, so moving out of it leaves the sink's own events intact.
  for (auto& e : events()) {
    if (std::string_view(e.message).starts_with(prefix)) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tessarine::log
