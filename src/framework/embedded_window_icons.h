#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessarine::framework {

// The program's icon as PNG files of several sizes, compiled into the
// executable by the packaging step (packaging/embed_window_icons.cmake), so
// only the program itself can call it (a link error otherwise). The bytes
// live in read-only data for the whole process; any thread may call.
[[nodiscard]] std::vector<std::span<const std::uint8_t>> embedded_window_icons();

}  // namespace tessarine::framework
