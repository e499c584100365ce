#pragma once

#include "ai/exclusions.h"

// The AI part of the Api state. The answer cache with its locks and the
// request limiter go into AiState; until they are built it holds nothing.
// AiExclusions (the paths hidden from suggestions) lives in exclusions.h.
namespace tessarine::ai {

struct AiState {};

}  // namespace tessarine::ai
