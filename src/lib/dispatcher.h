#pragma once

#include <span>
#include <string_view>

#include "framework/app.h"

// The command dispatcher: the one function the framework hands every invoke
// of a program command to.
namespace tessarine::lib {

// How a command runs: inline on the calling (main) thread before
// invoke_handler returns, or as a task on a runtime worker.
enum class Runs { Inline, Task };

struct Command {
  std::string_view name;
  Runs runs;
  void (*body)(const framework::Invoke&);
};

// The 42 commands the front end may invoke.
[[nodiscard]] std::span<const Command> command_table();

// Matches the invoked name byte for byte against the table. Unknown: returns
// false without answering (the framework answers "Command <name> not found").
// Known: runs an inline body at once, or hands the body to the runtime and
// returns at once; the body answers the invoke. Main thread.
bool invoke_handler(framework::Invoke invoke);

}  // namespace tessarine::lib
