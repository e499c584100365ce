#pragma once

#include <string>

// The calling thread's stack as text, from GCC's libbacktrace.
namespace tessarine::analytics {

// Innermost call first, one entry per function (a function inlined into
// another is an entry of its own), each "<index>: <name>" with the demangled
// name (empty when none is known), followed by "at <file>:<line>" when the
// debug information knows the place (no column). Empty when the stack cannot
// be read. Reads the program's debug information the first time; any thread.
[[nodiscard]] std::string capture_backtrace_text();

}  // namespace tessarine::analytics
