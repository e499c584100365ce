#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/exclusions.h"
#include "base/error.h"

// The AI files: read at start-up (the paths the user excluded from
// suggestions in the roaming folder; the cache of AI answers in the local
// folder, answer_cache.h) and written whole after every change.
namespace tessarine::ai {

// Reads `folder`/excluded-suggestions.json into `exclusions` and remembers
// that path for later changes. A missing, unreadable, oversized (1,000,000
// bytes or more) or malformed document gives an empty set; entries that are
// not valid are dropped, and of the rest only the first 5000 in path order are
// kept. The document is not rewritten. Never fails; logs nothing.
//
// The set's mutex is held for the whole load, file work included, and
// `locked` (when given) is called once it is held, before the file is read:
// a caller that runs the load on another thread and waits for `locked` knows
// that every operation on `exclusions` from then on waits for the load.
void load_ai_exclusions(AiExclusions& exclusions, const std::filesystem::path& folder,
                        const std::function<void()>& locked = {});

// Replaces the file `file` with `bytes` through fs::replace_file (a private
// temporary file in the same folder, flushed, then renamed over it), creating
// its folder with any missing parents first. On failure `file` is as it was.
// Any thread; callers serialise writes to one file.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes);

// The whole content of `file` when its size is below `limit` bytes; none when
// it cannot be read or is `limit` bytes or larger (also when it grew while
// being read).
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& file,
                                                         std::uintmax_t limit);

}  // namespace tessarine::ai
