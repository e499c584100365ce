#pragma once

#include <filesystem>

#include "ai/state.h"

// The AI files read at start-up: the paths the user excluded from
// suggestions (roaming folder) and the cache of AI answers (local folder).
// This is the seam the AI insights work fills in; until then both loads leave
// the state empty, as for a missing file. Neither fails.
namespace tessarine::ai {

// Reads excluded-suggestions.json in `folder` into `exclusions`.
void load_ai_exclusions(AiExclusions& exclusions, const std::filesystem::path& folder);

// Reads ai-answers-v1.json in `folder` into the answer cache of `state`.
void load_answer_cache(AiState& state, const std::filesystem::path& folder);

}  // namespace tessarine::ai
