#pragma once

#include "framework/app.h"

// The AI commands whose work runs on the command's own task: the list of
// paths excluded from suggestions, adding or removing one, and clearing the
// answer cache. Any worker thread; each answers exactly once.
namespace tessarine::lib {

// ai_exclusions: the excluded paths as a JSON array of strings, in order.
void ai_exclusions(const framework::Invoke& invoke);
// ai_set_excluded (path, excluded): the list after the change, or
// "ai_exclusion_failed" (an addition needs an item of the current scan).
void ai_set_excluded(const framework::Invoke& invoke);
// ai_clear_cache: null, or "ai_busy" while an AI request uses the cache.
void ai_clear_cache(const framework::Invoke& invoke);

}  // namespace tessarine::lib
