#pragma once

#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// Structured logging: every event has a level, a target (the module path, such
// as "tessarine_lib::disk"), a message and key/value fields. Nothing is written
// until a subscriber is installed; capture sinks see events regardless of the
// subscriber's filter. Safe to call from any thread.
namespace tessarine::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string_view key;
  std::string value;
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string thread;  // the full thread name, or empty
  std::source_location where;
};

// The environment variable that holds the filter: comma-separated directives,
// each a level ("warn") or a target prefix and a level
// ("tessarine_lib::disk=debug"); the longest matching prefix wins.
inline constexpr const char* kFilterVariable = "TESSARINE_LOG";

// Installs the standard subscriber: one text line per event on standard
// output, filtered by `filter` (info and above when empty or unparsable).
void install_subscriber(std::string_view filter);
// The same, with the filter read from kFilterVariable.
void install_subscriber_from_env();

// Whether an event at this level for this target would go anywhere.
[[nodiscard]] bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {},
           std::source_location where = std::source_location::current());

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {},
                  std::source_location where = std::source_location::current()) {
  write(Level::Error, target, message, fields, where);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {},
                 std::source_location where = std::source_location::current()) {
  write(Level::Warn, target, message, fields, where);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {},
                 std::source_location where = std::source_location::current()) {
  write(Level::Info, target, message, fields, where);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {},
                  std::source_location where = std::source_location::current()) {
  write(Level::Debug, target, message, fields, where);
}

// Collects every event written while it lives (all levels, all targets).
// For tests: assert on warning texts without parsing standard output.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  [[nodiscard]] std::vector<Event> events() const;
  // Events whose message starts with `prefix`.
  [[nodiscard]] std::vector<Event> matching(std::string_view prefix) const;

 private:
  friend void write(Level, std::string_view, std::string_view, std::initializer_list<Field>,
                    std::source_location);
  void push(const Event& event);
  struct State;
  State* state_;
};

[[nodiscard]] std::string_view level_name(Level level);

}  // namespace tessarine::log
