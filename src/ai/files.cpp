#include "ai/files.h"

namespace tessarine::ai {

void load_ai_exclusions(AiExclusions&, const std::filesystem::path&) {}

void load_answer_cache(AiState&, const std::filesystem::path&) {}

}  // namespace tessarine::ai
