#include "disk/round_verdict.h"

namespace tessarine::disk {

bool stops_comparing_counts(const RoundFacts& facts) {
  return facts.counts_disagreed_always && (facts.last || facts.round > 0);
}

RoundVerdict decide_round(const RoundFacts& facts) {
  RoundVerdict verdict;
  verdict.stop_comparing_counts = stops_comparing_counts(facts);
  // The still folders short of their counts are no mends once counts are
  // no longer compared.
  const bool mends =
      facts.found_other_mends || (facts.found_still_short && !verdict.stop_comparing_counts);
  // Quiet: every folder as the round before left it, and no read short of
  // its folder's link count.
  verdict.end = !mends || facts.last || facts.over_budget;
  // Files written meanwhile change stamps but move no subfolder, and tell
  // nothing; a round beyond the budget tells the volume as not checked
  // instead.
  verdict.tell_changed = facts.last && !facts.over_budget && mends &&
                         (facts.moved_now || facts.moved_before);
  verdict.found_still_at_once = facts.round == 0 && !facts.reads_every_folder && !mends &&
                                !facts.short_of_descriptors;
  return verdict;
}

}  // namespace tessarine::disk
