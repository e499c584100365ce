#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/metadata/item_records.h"
#include "ai/records.h"

// Hand-built item records for the tests of the review.
namespace tessarine::ai::testing {

// A record numbered `i` for the folder `path` of `size` bytes (location
// "~/x"), its three faces consistent.
ItemRecord record(std::uint64_t i, std::string path, std::uint64_t size,
                  std::optional<std::string> rule = std::nullopt, bool vcs = false);

std::vector<std::string> paths_of(const std::vector<InsightItem>& items);

}  // namespace tessarine::ai::testing
