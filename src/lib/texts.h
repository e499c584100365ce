#pragma once

#include <string>
#include <string_view>

// Texts of the command layer that the front end or the tests compare byte for
// byte, each written once.
namespace tessarine::lib::texts {

// Prefix of the answer when an answer cannot be written as JSON.
inline constexpr std::string_view kJsonError = "JSON error: ";

// The permission state that the notification commands answer.
inline constexpr std::string_view kGranted = "granted";

// Start-up faults.
inline constexpr std::string_view kContextThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextBuildFailed =
    "the generated application context failed during creation";
inline constexpr std::string_view kBuildFailed = "error while building the application";

// The answer of analytics_set_enabled for every failure.
inline constexpr std::string_view kSaveAnalyticsPreferenceFailed =
    "couldn't save analytics preference";

// Logged when the settings window cannot be hidden on close.
inline constexpr std::string_view kDismissSettingsFailed = "couldn't dismiss settings: ";

}  // namespace tessarine::lib::texts
