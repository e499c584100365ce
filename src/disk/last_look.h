#pragma once

#include "disk/lagging_stamps.h"
#include "disk/walk_context.h"

// The walk's last look at every folder it listed, so that a folder moved
// while the walk ran is neither lost nor counted twice without a word.
//
// Each folder's change stamp was taken on its own descriptor before its
// entries were read. A move changes the stamps of both folders it touches,
// and whichever was listed first shows a new one afterwards. The last look
// takes every folder's stamp again, in parallel, each relative to its
// parent's descriptor (a folder with subfolders is opened, checked to be the
// folder the walk recorded; a folder without is only looked up): no path is
// resolved whole. Its descriptors come from the walk's budget by the walk's
// rules: each looking thread takes a seat, a folder waiting to be looked at
// from another thread keeps its parent open only as one of the held
// descriptors, and a thread goes depth first with one open folder, back up
// through "..", checked, or from the top again where that fails; so what it
// holds does not grow with the depth.
//
// A folder whose stamp moved is read again and its subfolders compared with
// the tree's: a subfolder gone leaves the tree (its linked files' names
// leave the scan's ledger with it), one renamed takes its new name, and a
// new one is walked, so that the tree is the tree as it stands at the end.
// Where every file of the folder is one its sums hold (neither large nor
// linked), then and now, its files are counted again from the same read: a
// read of a folder whose names moved meanwhile may have missed some, or met
// one twice (btrfs gives a renamed name a new place in the folder, after
// those a read already under way returns). Files written meanwhile are
// counted as they are now, and tell nothing. A folder moved back and forth
// between two folders, each time just before the one that holds it is
// read, is in no read; where a folder's link count counts the folders it
// holds (WalkContext::links_count_subfolders), a read that shows fewer than
// the count taken on its descriptor before it says so, and the folder
// counts as one whose subfolders moved, read again in the next round.
// Rounds repeat until one finds every folder with the stamp the round
// before left it with (a folder moved away and back changes stamps where it
// leaves names alike) and no read short of its link count, at most
// kLastLookRounds times. When the last round still found folders
// changed, and subfolders moved in it or in a round before, every folder it
// read, and every folder whose subfolders moved in any round, is told as
// changed during the scan (SizeNode::changed_during_scan), what it holds
// counted as found: what is missing or doubled lies inside them (a folder
// moved back and forth may be missing from every read of the two folders it
// moves between, each made while it was in the other). Files written
// meanwhile change stamps but move no subfolder, and tell nothing. A folder
// the look could not open for want of descriptors in its last round is told
// as such (SizeNode::out_of_descriptors), counted as the walk found it.
//
// On a volume whose stamps may lag behind the moves made beneath it (a
// network or user-space file system, disk/lagging_stamps.h), no stamp is
// trusted: every folder is opened and its subfolders read again, and only
// a folder whose subfolders differ from the tree's (or fall short of its
// link count, as above) is mended; a folder whose stamp moved all the same
// is taken again as it is now. A round that finds none of these ends the
// look. There a link count is compared with facts asked anew before the
// read (Platform::fresh_folder_facts), since the client keeps counts as it
// keeps stamps; an entry of no kind gone before its facts were read is no
// folder added; and a volume whose counts disagree with a still folder's
// read in every round (the second at least, or the last) stops being
// compared for counts (WalkContext::links_count_subfolders), those folders
// told nothing. That reading is bounded by RereadBudget (twice the entries the
// walk listed, and a share more for the folders found added): the round
// after which no further round fits is the last, and a round that goes
// beyond it stops, the volume then told as not checked for folders moved
// during the scan (WalkCounters::moves_unchecked), as it is when the look
// cannot start.
//
// Where identities may repeat (WalkContext::identities_may_repeat), the
// scan's ledger takes names of one identity for one linked file only where
// what was read of them agrees, so a file whose size, stamp or link count
// moved during the walk (a link added) may be counted as two. A folder
// read again whose linked files are not as the walk recorded them is told
// as changed during the scan.
//
// When the look is done, a folder identity that stands twice in the tree
// (one folder swapped into another's place for each read of it, every
// count agreeing) tells the folders that hold it as changed during the
// scan: one pass over the tree with a hash set of its folders.
//
// A file system whose stamps are coarse (FAT keeps the modification time
// to 2 seconds) may show one stamp before and after a move made within the
// same tick: such a move goes unseen, as it would without the look. So may
// a folder moved back and forth as above where link counts count no
// folders (btrfs, a user-space file system that reports 1).
//
// The pieces: disk/look_round.h looks at every folder once (a round),
// moving about the tree with disk/folder_cursor.h; disk/tree_mends.h mends
// and tells what a round found, disk/new_folders_walk.h walks the folders
// it found new, disk/round_verdict.h decides what a round tells and
// whether another follows, RereadBudget (disk/lagging_stamps.h) how many
// rounds and how much reading, and disk/folders_counted_twice.h is the last
// pass. Folders are named by their chains down from the top
// (disk/look_way.h), visited by disk/way_tree.h.
namespace tessarine::disk {

// Looks at every folder of the walk from `start` again, as above, and
// mends the tree; the walk's top is still open (WalkContext::top_folder).
// Stops early when the walk is cancelled. Called on a thread of the walk's
// pool once the walk's own tasks have ended (it starts tasks and waits for
// them). Answers how many folders it told.
std::size_t run_last_look(WalkContext& context, const WalkStart& start);

}  // namespace tessarine::disk
