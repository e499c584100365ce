#pragma once

#include <expected>
#include <string_view>

// The error codes of the AI work. A failure is a returned code, passed on
// unchanged up to the command body, which answers it as a JSON string; the
// front end compares these texts byte for byte. The AI work logs nothing.
namespace tessarine::ai {

inline constexpr std::string_view kAiBusy = "ai_busy";
inline constexpr std::string_view kAiExclusionFailed = "ai_exclusion_failed";
inline constexpr std::string_view kAiInvalidLanguage = "ai_invalid_language";
inline constexpr std::string_view kAiInvalidRequest = "ai_invalid_request";
inline constexpr std::string_view kAiInvalidResponse = "ai_invalid_response";
// The requested path is no item of the scanned tree.
inline constexpr std::string_view kAiNotInScan = "ai_not_in_scan";
inline constexpr std::string_view kAiProviderFailed = "ai_provider_failed";
inline constexpr std::string_view kAiRateLimited = "ai_rate_limited";
inline constexpr std::string_view kAiTimeout = "ai_timeout";
inline constexpr std::string_view kAiUnavailable = "ai_unavailable";

// A value, or one of the codes above.
template <class T>
using AiResult = std::expected<T, std::string_view>;

}  // namespace tessarine::ai
