#pragma once

// The AI part of the Api state. The AI insights module owns these types and
// fills them in (the answer cache with its locks and the request limiter; the
// sorted set of paths excluded from suggestions under its own mutex). Until
// then they hold nothing: the scanning side only keeps them inside Api and
// never looks inside.
namespace tessarine::ai {

struct AiState {};

struct AiExclusions {};

}  // namespace tessarine::ai
