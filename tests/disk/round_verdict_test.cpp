#include "disk/round_verdict.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessarine::disk {
namespace {

// What a round tells, and whether the look goes on, for each kind of round.
TEST(RoundVerdict, WhatARoundTells) {
  struct Case {
    std::string_view name;
    RoundFacts facts;
    RoundVerdict verdict;  // stop_comparing_counts, tell_changed, end, found_still_at_once
  };
  const auto facts = [](auto&& set) {
    RoundFacts f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"a quiet first round where stamps are trusted", facts([](RoundFacts&) {}),
       {false, false, true, true}},
      {"a quiet first round where every folder is read",
       facts([](RoundFacts& f) { f.reads_every_folder = true; }), {false, false, true, false}},
      {"a quiet first round short of descriptors",
       facts([](RoundFacts& f) { f.short_of_descriptors = true; }), {false, false, true, false}},
      {"a quiet later round", facts([](RoundFacts& f) { f.round = 1; }),
       {false, false, true, false}},
      {"folders moved, a round follows",
       facts([](RoundFacts& f) {
         f.found_other_mends = true;
         f.moved_now = true;
       }),
       {false, false, false, false}},
      {"the last round still moving",
       facts([](RoundFacts& f) {
         f.round = 3;
         f.last = true;
         f.found_other_mends = true;
         f.moved_now = true;
       }),
       {false, true, true, false}},
      {"the last round finds stamps moved where folders moved before",
       facts([](RoundFacts& f) {
         f.round = 3;
         f.last = true;
         f.found_other_mends = true;
         f.moved_before = true;
       }),
       {false, true, true, false}},
      {"the last round finds files written, no folder moved ever",
       facts([](RoundFacts& f) {
         f.round = 3;
         f.last = true;
         f.found_other_mends = true;
       }),
       {false, false, true, false}},
      {"the last round quiet after moves",
       facts([](RoundFacts& f) {
         f.round = 3;
         f.last = true;
         f.moved_before = true;
       }),
       {false, false, true, false}},
      {"the last round beyond the budget",
       facts([](RoundFacts& f) {
         f.round = 1;
         f.last = true;
         f.reads_every_folder = true;
         f.over_budget = true;
         f.found_other_mends = true;
         f.moved_now = true;
       }),
       {false, false, true, false}},
      {"a round beyond the budget before the last",
       facts([](RoundFacts& f) {
         f.reads_every_folder = true;
         f.over_budget = true;
         f.found_other_mends = true;
       }),
       {false, false, true, false}},
      {"the first round's still folders short of their counts, a round follows",
       facts([](RoundFacts& f) {
         f.reads_every_folder = true;
         f.counts_disagreed_always = true;
         f.found_still_short = true;
       }),
       {false, false, false, false}},
      {"the second round's too: counts stop being compared, the look is quiet",
       facts([](RoundFacts& f) {
         f.round = 1;
         f.reads_every_folder = true;
         f.counts_disagreed_always = true;
         f.found_still_short = true;
       }),
       {true, false, true, false}},
      {"the first round is the last: counts stop being compared there",
       facts([](RoundFacts& f) {
         f.last = true;
         f.reads_every_folder = true;
         f.counts_disagreed_always = true;
         f.found_still_short = true;
         f.moved_before = true;
       }),
       {true, false, true, false}},
      {"counts stop being compared, other folders still moving in the last round",
       facts([](RoundFacts& f) {
         f.round = 1;
         f.last = true;
         f.reads_every_folder = true;
         f.counts_disagreed_always = true;
         f.found_still_short = true;
         f.found_other_mends = true;
         f.moved_now = true;
       }),
       {true, true, true, false}},
      {"a later round short of counts after one that was not",
       facts([](RoundFacts& f) {
         f.round = 1;
         f.reads_every_folder = true;
         f.found_still_short = true;
       }),
       {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stops_comparing_counts(c.facts), c.verdict.stop_comparing_counts);
    const RoundVerdict got = decide_round(c.facts);
    EXPECT_EQ(got.stop_comparing_counts, c.verdict.stop_comparing_counts);
    EXPECT_EQ(got.tell_changed, c.verdict.tell_changed);
    EXPECT_EQ(got.end, c.verdict.end);
    EXPECT_EQ(got.found_still_at_once, c.verdict.found_still_at_once);
  }
}

}  // namespace
}  // namespace tessarine::disk
