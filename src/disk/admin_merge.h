#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/link_ledger.h"
#include "disk/scan.h"
#include "fs/platform.h"

namespace tessarine::disk {

// The names a merged measurement hands to the scan's LinkLedger, each with
// the share of its new node: the linked files' names (LinkLedger::add_names)
// and the files of unknown link count it counted
// (LinkLedger::add_measured_unreported).
struct GraftedNames {
  std::vector<LinkLedger::Name> linked;
  std::vector<LinkLedger::Name> unreported;
  // False where listings report link counts (fs::Platform::reports_link_counts):
  // no measurement there counts files of unknown link count, so what one
  // reports of them is dropped unread and stays in its nodes' figures.
  bool take_unreported = true;
};

// Why `measured` is a tree no walk makes, or none when a walk could have
// made it: its root is a file, a file has children, or two children of one
// folder have one name. Looks at every node once, with no recursion; holds
// a pointer per node still to look at and the names of one folder.
[[nodiscard]] std::optional<std::string> admin_tree_fault(const fs::AdminTree& measured);

// The node that takes the place of `current` (which may be null) when the
// administrator's measured node `measured` is grafted in:
// 1. `measured` is unreadable, `current` a readable folder with the same
//    inode: `current` itself, unchanged with its subtree (what the child
//    could not read stays as the scan saw it);
// 2. same inode otherwise: a node from `measured` whose was_unreadable is
//    current's unreadable or, if that is false, current's was_unreadable;
//    each measured child merges with current's child of the same name;
// 3. no current node or another inode: a node from `measured` with
//    was_unreadable false, its children merged with nothing.
// Children of `current` without a namesake among the measured ones are
// dropped. Each node made from a measured one that names linked files, or
// counted files of unknown link count, gets a share of its own; the bytes
// and files the measurement counted of them leave its figures (a large
// file's node keeps its size), and every name is added to `names` (when
// given) for the scan's LinkLedger, which counts each file once.
// `parent_inode` is the inode of the folder that holds `measured`, for a
// large file's share. Consumes `measured`.
[[nodiscard]] NodePtr merge_admin_tree(fs::AdminTree&& measured, const NodePtr& current,
                                       GraftedNames* names = nullptr,
                                       std::uint64_t parent_inode = 0);

}  // namespace tessarine::disk
