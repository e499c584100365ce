#pragma once

#include "framework/app.h"

// The command ai_insights. Its task binds the arguments on a runtime worker
// and hands the work to the blocking pool, which answers the invoke, so a
// long wait for the AI backend never holds a worker.
namespace tessarine::lib {

// api, request -> {"items": [...], "available": bool}, or the work's error
// code as a string ("ai_provider_failed" when the work ends in a fault).
void ai_insights(const framework::Invoke& invoke);

}  // namespace tessarine::lib
