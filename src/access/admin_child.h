#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The administrator child mode: the same executable, started with
// kMeasureAsAdmin as its first argument, measures the paths of a paths file
// into a results file and ends. This is the seam the administrator
// measurement work fills in; until then every call answers the usage error.
namespace tessarine::access {

inline constexpr std::string_view kMeasureAsAdmin = "--measure-as-admin";

// The usage message: "usage: --measure-as-admin <paths file> <output file> [<app pid>]".
[[nodiscard]] std::string admin_usage();

// Runs the child mode with the arguments that follow kMeasureAsAdmin. Main
// thread of the child process.
[[nodiscard]] Result<void> run_admin_child(const std::vector<std::string>& args);

}  // namespace tessarine::access
