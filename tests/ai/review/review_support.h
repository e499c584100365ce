#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/metadata/item_records.h"
#include "ai/provider/answers.h"

// Hand-built item records and answers for the tests of the review.
namespace tessarine::ai::testing {

// A record numbered `i` for the folder `path` of `size` bytes, all three
// faces consistent.
ItemRecord record(std::uint64_t i, std::string path, std::uint64_t size,
                  std::optional<std::string> rule = std::nullopt, bool vcs = false);

// A valid answer for the record numbered `i`.
ReviewAnswer answer(std::uint64_t i, std::string category = "cache");

std::vector<std::string> paths_of(const std::vector<InsightItem>& items);

}  // namespace tessarine::ai::testing
