#include "disk/last_look.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "disk/change_stamp.h"
#include "disk/descriptor_budget.h"
#include "disk/folders_counted_twice.h"
#include "disk/folder_finding.h"
#include "disk/lagging_stamps.h"
#include "disk/look_round.h"
#include "disk/new_folders_walk.h"
#include "disk/round_verdict.h"
#include "disk/tree_mends.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";

bool still_short(const Mend& mend) { return mend.unsettled == Unsettled::StillShort; }

}  // namespace

std::size_t run_last_look(WalkContext& context, const WalkStart& start) {
  if (!context.top_folder || !context.top_identity) return 0;
  NodeSlot& top_slot = *start.slot;
  std::size_t told = 0;
  RereadBudget budget(context);
  // Where every folder is read again, a look that cannot read them tells
  // the volume as not checked for moves.
  const auto unchecked = [&](std::string_view why) {
    if (!budget.reads_every_folder()) return;
    context.measurements.moves_unchecked.store(1, std::memory_order_relaxed);
    log::warn(kTarget, "folders moved during the scan not looked for: " + std::string(why),
              {{"dir", context.top_path}});
  };
  std::vector<LookChain> short_of_descriptors;
  // The folders whose subfolders moved in the rounds so far.
  std::vector<LookChain> moved_before;
  // Whether every round so far found a still folder short of its count.
  bool disagreed_always = true;
  bool still_at_once = false;
  for (int round = 0; round < kLastLookRounds; ++round) {
    short_of_descriptors.clear();
    if (context.stopping()) break;
    const NodePtr top_node = top_slot.load();
    if (!top_node || top_node->unreadable) break;
    // The top opened again: the stamp of the descriptor the walk holds was
    // taken when it was opened.
    Result<std::shared_ptr<fs::OpenFolder>> again =
        open_checked(context, *context.top_folder, ".", context.top_identity);
    if (!again) {
      if (is_out_of_descriptors(again.error())) short_of_descriptors.push_back(nullptr);
      log::info(kTarget, "no last look: the top cannot be opened again: " + again.error().chain());
      unchecked("the top cannot be opened again");
      break;
    }
    // A platform that keeps no change stamps gives nothing to compare.
    if (!stamp_now(context.platform->folder_facts(**again))) break;
    RoundFacts facts;
    facts.round = round;
    facts.last = budget.last_round(round);
    facts.reads_every_folder = budget.reads_every_folder();
    context.mount_rule().follow_changes();
    Found found = look_round(context, std::move(*again), budget, top_node);
    if (context.stopping()) break;
    facts.over_budget = budget.exceeded();
    short_of_descriptors = std::move(found.short_of_descriptors);
    facts.short_of_descriptors = !short_of_descriptors.empty();
    std::vector<Mend>& mends = found.mends;
    facts.found_still_short = std::any_of(mends.begin(), mends.end(), still_short);
    facts.found_other_mends = !std::all_of(mends.begin(), mends.end(), still_short);
    disagreed_always = disagreed_always && facts.found_still_short;
    facts.counts_disagreed_always = disagreed_always;
    if (stops_comparing_counts(facts)) {
      context.links_count_subfolders = false;
      std::erase_if(mends, still_short);
      log::warn(kTarget, "link counts not compared: they disagree with folders that stay still",
                {{"dir", context.top_path}});
    }
    std::vector<NewFolders> added;
    std::vector<LookChain> moved_now;
    apply_all(context, top_slot, mends, added, moved_now);
    told += tell_all(context, top_slot, found.linked_changed, &SizeNode::changed_during_scan,
                     "folder changed during the scan: a linked file it names is not as the walk "
                     "read it, and may be counted as two files");
    facts.moved_now = !moved_now.empty();
    facts.moved_before = !moved_before.empty();
    const RoundVerdict verdict = decide_round(facts);
    still_at_once = verdict.found_still_at_once;
    if (verdict.tell_changed) {
      // Still moving: everything missing or doubled lies in the folders
      // this round read (a folder gone from a new one is covered too), or
      // in those whose subfolders moved in a round before, which a folder
      // moving back and forth may have left and entered again unseen, each
      // read of them made while it was in another.
      std::vector<LookChain> changed = moved_before;
      for (const Mend& mend : mends) changed.push_back(mend.chain);
      told += tell_all(context, top_slot, changed, &SizeNode::changed_during_scan,
                       "folder changed during the scan: its subfolders kept moving");
    }
    moved_before.insert(moved_before.end(), moved_now.begin(), moved_now.end());
    const std::uint64_t before = entries_walked(context.measurements);
    walk_new_folders(context, start, added);
    // Where every folder is read again, the new folders' entries count as
    // read again.
    budget.take_walked_since(before);
    if (budget.exceeded()) {
      unchecked("reading every folder again, and the folders found new, would cost more than the "
                "walk's own listing twice and an eighth");
      break;
    }
    if (verdict.end) break;
  }
  told += tell_all(context, top_slot, short_of_descriptors, &SizeNode::out_of_descriptors,
                   "folder not looked at again: no descriptor came free");
  if (!context.stopping() && !still_at_once) told += tell_doubled_folders(context, top_slot);
  return told;
}

}  // namespace tessarine::disk
