#pragma once

#include <expected>
#include <string_view>

// The error codes of the AI work. A failure is a returned code, passed on
// unchanged up to the command body, which answers it as a JSON string; the
// front end compares these texts byte for byte. The AI work logs nothing.
namespace tessarine::ai {

inline constexpr std::string_view kAiExclusionFailed = "ai_exclusion_failed";
inline constexpr std::string_view kAiInvalidResponse = "ai_invalid_response";
// The requested path is no item of the scanned tree.
inline constexpr std::string_view kAiNotInScan = "ai_not_in_scan";

// A value, or one of the codes above.
template <class T>
using AiResult = std::expected<T, std::string_view>;

}  // namespace tessarine::ai
