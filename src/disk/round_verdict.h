#pragma once

// What one round of the last look tells, decided from what the round found:
// a pure function of named facts, so that the rules of what is told stand
// in one place (the rounds themselves are in disk/last_look.cpp).
namespace tessarine::disk {

// What a round of the look found, once its folders were read and mended.
struct RoundFacts {
  // The first round is 0.
  int round = 0;
  // No round follows it, whatever it found (RereadBudget::last_round).
  bool last = false;
  // Every folder is read again in each round: stamps may lag
  // (RereadBudget::reads_every_folder).
  bool reads_every_folder = false;
  // Its reads went beyond the re-read budget (RereadBudget::exceeded).
  bool over_budget = false;
  // Every round so far, this one too, found a still folder whose read
  // fell short of its link count (Unsettled::StillShort).
  bool counts_disagreed_always = false;
  // It found folders to mend other than those still folders.
  bool found_other_mends = false;
  // It found still folders short of their link counts.
  bool found_still_short = false;
  // Subfolders moved in what it mended, and in a round before.
  bool moved_now = false;
  bool moved_before = false;
  // It could not open some folder for want of descriptors (those are told
  // so when the look ends with the round).
  bool short_of_descriptors = false;
};

// What the round tells, and whether the look goes on.
struct RoundVerdict {
  // Link counts stop being compared (WalkContext::links_count_subfolders):
  // the volume's counts are not what its folders hold, and the still
  // folders short of them are no mends.
  bool stop_comparing_counts = false;
  // The folders the round mended, and those whose subfolders moved in a
  // round before, are told as changed during the scan: still moving.
  bool tell_changed = false;
  // The look ends with this round (its reads going beyond the budget end
  // it too, the volume then told as not checked; so does the walk of the
  // folders it found new going beyond it, which comes after the verdict).
  bool end = false;
  // Every folder was found as the walk left it in the first round, where
  // stamps are trusted: no folder can stand twice in the tree, and the
  // pass that looks for one is not made.
  bool found_still_at_once = false;
};

// Whether link counts stop being compared after a round with `facts`:
// they disagreed with a still folder's read in every round so far, the
// second at least or the last. Decided before the round's mends are
// applied (what else it decides needs them applied); part of
// decide_round.
[[nodiscard]] bool stops_comparing_counts(const RoundFacts& facts);

// What a round with `facts` tells. Pure.
[[nodiscard]] RoundVerdict decide_round(const RoundFacts& facts);

}  // namespace tessarine::disk
