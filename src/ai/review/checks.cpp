/*
 * Derives the digest that identifies a review's input, then checks and joins what the backend
 * returns. Ranked ids become copies of their records, answers are matched to those copies by id,
 * and large managed items are added to the outcome. An answer that names a record outside the
 * ranking therefore fails the response.
 */
#include "ai/review/checks.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "ai/candidates.h"
#include "ai/finishing.h"
#include "base/path_text.h"
#include "framework/json.h"

namespace tessarine::ai {
namespace {

constexpr std::array<std::string_view, 3> kSkippedCategories = {"vcs", "system", "unknown"};

// Bytes that are not valid UTF-8 become U+FFFD here; the default handler would throw instead.
std::string json_string(std::string_view text) {
  return framework::Json(std::string(text))
      .dump(-1, ' ', false, framework::Json::error_handler_t::replace);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (unsigned char b : digest) {
    // High half first: the byte 0xA7 gives "a7".
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

template <class Records>
auto find_record(Records& records, std::uint64_t i) {
  return std::ranges::find_if(records, [i](const ItemRecord& r) { return r.rank.i == i; });
}

}  // namespace

std::string list_key(std::span<const ItemRecord> records, std::string_view lang,
                     std::string_view provider) {
  // The text is joined by hand, but the strings added here pass through json_string, so a quote or
  // comma in a path cannot shift a field boundary.
  std::string text = "[12,1," + json_string(lang) + "," + json_string(provider) + ",[";
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (k > 0) text += ',';
    text += '[';
    text += json_string(path_text(records[k].item.path));
    text += ',';
    write_review_metadata_item(text, records[k].review);
    text += ']';
  }
  text += "]]";
  return sha256_hex(text);
}

AiResult<std::vector<ItemRecord>> check_ranked_ids(std::span<const ItemRecord> records,
                                                   std::span<const std::uint64_t> ids) {
  if (ids.size() > kMaxRankedIds) return std::unexpected(kAiInvalidResponse);
  std::set<std::uint64_t> seen;
  std::vector<ItemRecord> ranked;
  for (std::uint64_t id : ids) {
    if (!seen.insert(id).second) return std::unexpected(kAiInvalidResponse);
    const auto record = find_record(records, id);
    if (record == records.end()) return std::unexpected(kAiInvalidResponse);
    ranked.push_back(*record);
  }
  // Erased after the loop, so naming a version-controlled record is no error, while a bad id still
  // fails the response.
  std::erase_if(ranked, [](const ItemRecord& r) { return r.rank.vcs; });
  return ranked;
}

AiResult<std::vector<InsightItem>> filter_review_answers(std::vector<ItemRecord> ranked,
                                                         std::vector<ReviewAnswer> answers) {
  if (answers.size() > ranked.size()) return std::unexpected(kAiInvalidResponse);
  std::set<std::uint64_t> seen;
  // A pass of its own, so a repeated id fails the response even when it lies beyond the point
  // where the next loop stops.
  for (const ReviewAnswer& a : answers) {
    if (!seen.insert(a.i).second) return std::unexpected(kAiInvalidResponse);
  }
  std::vector<InsightItem> result;
  for (ReviewAnswer& a : answers) {
    const auto record = find_record(ranked, a.i);
    if (record == ranked.end()) return std::unexpected(kAiInvalidResponse);
    Answer answer{a.i, std::move(a.what), std::move(a.category), std::move(a.remove_in)};
    // Checked before the category is looked at: an answer that would be skipped can still fail the
    // response.
    if (!check_answers(std::span(&record->item.input, 1), std::span(&answer, 1))) {
      return std::unexpected(kAiInvalidResponse);
    }
    if (record->rank.vcs ||
        std::ranges::find(kSkippedCategories, answer.category) != kSkippedCategories.end()) {
      continue;
    }
    InsightItem suggestion = record->item;
    suggestion.answer = std::move(answer);
    suggestion.source = AnswerSource::Ai;
    const bool overlaps = std::ranges::any_of(
        result, [&](const InsightItem& kept) { return paths_overlap(kept.path, suggestion.path); });
    if (!overlaps) result.push_back(std::move(suggestion));
    // The list grows by at most one per pass, so equality cannot be overshot. Sorting comes after
    // the cap, which therefore keeps the backend's first picks rather than the largest items.
    if (result.size() == kMaxReviewSuggestions) break;
  }
  std::ranges::stable_sort(result, by_size_then_path);
  return result;
}

std::vector<InsightItem> add_known_large_items(std::vector<InsightItem> reviewed,
                                               std::span<const ItemRecord> records) {
  for (const ItemRecord& r : records) {
    if (!is_managed_data_rule(r.item.rule) || r.item.input.size < kKnownLargeBytes) continue;
    const bool overlaps = std::ranges::any_of(reviewed, [&](const InsightItem& listed) {
      return paths_overlap(listed.path, r.item.path);
    });
    // An added item counts in the overlap test for later records, so of two overlapping ones the
    // earlier in `records` stays. The total may pass kMaxReviewSuggestions, which limits the
    // answers alone.
    if (!overlaps) reviewed.push_back(r.item);
  }
  std::ranges::stable_sort(reviewed, by_size_then_path);
  return reviewed;
}

}  // namespace tessarine::ai
