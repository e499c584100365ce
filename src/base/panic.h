#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Panics: the faults of the program itself, and the one process-wide hook
// that is told of each of them on the faulting thread before anything else
// happens. A panic is
//  - an explicit fault raised with panic() (an invariant that does not hold),
//  - an exception that escapes a thread, and any other std::terminate,
//  - an exception that a task runner caught at its top (report_caught), so
//    that a fault inside a task is reported although the runner goes on.
// Fatal signals are not panics.
namespace tessarine::panicking {

// Where a panic was raised.
struct Location {
  std::string file;  // as the compiler recorded it
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// What the hook is told of one panic.
struct PanicInfo {
  // The payload when it is text: the message of panic(), the what() of a
  // std::exception, a thrown string. None for any other payload.
  std::optional<std::string> message;
  // None when it was not recorded: an exception that reached std::terminate
  // carries no location; the stack shows where it was thrown.
  std::optional<Location> location;
};

// A callable taking `const PanicInfo&`, shared by copies. Calls through it
// are never inlined, so that each link of a chain of hooks stays one
// recognisable frame in a stack trace taken inside the hook.
class Hook {
 public:
  Hook() = default;
  template <class F>
    requires(!std::same_as<std::decay_t<F>, Hook>)
  Hook(F f) : fn_(std::make_shared<const Model<F>>(std::move(f))) {}  // NOLINT: a callable

  void operator()(const PanicInfo& info) const;
  explicit operator bool() const { return fn_ != nullptr; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call(const PanicInfo& info) const = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F f) : fn(std::move(f)) {}
    void call(const PanicInfo& info) const override { fn(info); }
    F fn;
  };
  std::shared_ptr<const Concept> fn_;
};

// The hook that is in place until another is set: writes
// "thread '<name>' panicked at <file>:<line>:<column>:" and the message
// ("panic" without one) to standard error.
void default_hook(const PanicInfo& info);

// Takes the current hook out and puts the default hook in its place; returns
// the hook taken. Any thread.
[[nodiscard]] Hook take_hook();

// Replaces the current hook. The first call also routes std::terminate
// through the hook: the terminate handler in place then runs after it. Any
// thread.
void set_hook(Hook hook);

// What the explicit panic throws once the hook has run: the panic unwinds
// like an exception, so a task runner or a thread's top catches it. It is
// never reported a second time.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Raises a panic: runs the hook on this thread with `message` and the
// caller's location, then throws Panic. A panic raised while the hook runs
// on this thread ends the process (std::abort) once the hook has run.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Reports `fault`, an exception a task runner caught at its top, as a panic
// raised at `where` (the catch), on this thread. A Panic, which was reported
// when it was raised, is not reported again. Never throws.
void report_caught(const std::exception_ptr& fault,
                   std::source_location where = std::source_location::current()) noexcept;

// The text payload of an exception: what() of a std::exception, a thrown
// std::string or C string; none for anything else (or no exception).
[[nodiscard]] std::optional<std::string> payload_text(const std::exception_ptr& fault);

}  // namespace tessarine::panicking

namespace tessarine {
using panicking::panic;
}  // namespace tessarine
