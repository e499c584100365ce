#pragma once

#include "framework/assets.h"

namespace tessarine::framework {

// The table of the folder that the executable embeds with
// tessarine_embed_assets(<target> <folder>) in CMake. Defined by the
// generated source of that step, so only a program that embeds a folder can
// call it (a link error otherwise). The table lives in read-only data and is
// built on the first call; any thread may call.
const AssetTable& embedded_assets();

}  // namespace tessarine::framework
