#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/errors.h"
#include "ai/metadata/item_records.h"
#include "ai/provider/answers.h"
#include "ai/records.h"

// The checks a review applies around its two backend requests, and the key
// under which its result is remembered. None sends a request, takes a lock
// or keeps state; the checks give their result or ai_invalid_response, and
// one bad id or answer rejects the whole response. Any thread.
namespace tessarine::ai {

// A ranking names at most this many records; a review gives at most this
// many suggestions.
inline constexpr std::size_t kMaxRankedIds = 24;
inline constexpr std::size_t kMaxReviewSuggestions = 20;
// Items of a managed kind from this size are always shown.
inline constexpr std::uint64_t kKnownLargeBytes = 1'073'741'824;  // 1 GiB

// The key of a review of `records` (in their order) in `lang` with the
// backend identified by `provider` (its provider identity): the lowercase
// hexadecimal SHA-256 of the compact JSON text
// [12,1,lang,provider,[[path,review record text form],...]], each path in
// its text form (base/path_text.h), so look-alike paths have keys of their own.
[[nodiscard]] std::string list_key(std::span<const ItemRecord> records, std::string_view lang,
                                   std::string_view provider);

// Copies of the records that `ids` name, in the order of `ids`, without
// those under version control. Fails for more than kMaxRankedIds ids, an id
// given twice or an id no record has.
[[nodiscard]] AiResult<std::vector<ItemRecord>> check_ranked_ids(
    std::span<const ItemRecord> records, std::span<const std::uint64_t> ids);

// The suggestions of a review: for each answer, in the backend's order, a
// copy of its record's suggestion with the answer attached (source "ai"),
// unless the record is under version control or the category is "vcs",
// "system" or "unknown" (skipped) or it overlaps a suggestion already kept
// (dropped); at most kMaxReviewSuggestions, after which the remaining answers
// are not looked at. Sorted by size and path. Fails for more answers than
// records, an `i` given twice or naming no record, or an answer that fails
// check_answers.
[[nodiscard]] AiResult<std::vector<InsightItem>> filter_review_answers(
    std::vector<ItemRecord> ranked, std::vector<ReviewAnswer> answers);

// `reviewed` with every record of a managed-data rule (is_managed_data_rule)
// of at least kKnownLargeBytes that overlaps nothing listed before it,
// unchanged (no answer, source "local"); sorted by size and path.
[[nodiscard]] std::vector<InsightItem> add_known_large_items(std::vector<InsightItem> reviewed,
                                                             std::span<const ItemRecord> records);

}  // namespace tessarine::ai
