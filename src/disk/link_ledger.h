#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Which node of a scan's tree counts each hard-linked file.
//
// A file with more than one link is counted once, at one of its names in the
// tree. The names a node holds sit in its LinkShare, and the bytes of the
// linked files the node counts are kept there rather than in the node's own
// figures, so that the count can move to another name without rebuilding any
// node: when the node that counts a file leaves the tree (a rescan replaces
// it, it is moved to the Trash, a measurement is grafted over it), the file
// is counted at another of its names still in the tree, or forgotten when it
// has none; the next walk that meets a forgotten file counts it again. The
// ledger never looks at paths, so no spelling of one can make it stale.
//
// Among its names a file is counted in the folder with the lowest inode (a
// large file's node counts for its folder), so where it is counted does not
// depend on which walking thread met it first. An administrator's
// measurement reports the linked files each of its nodes names, and the
// files of unknown link count each counts; a graft takes those the
// measurement counted out of its nodes' figures and records every name
// here, so that a file the tree counts already is not counted again (see
// graft_measured).
//
// Where identities may repeat (a FUSE view of file systems side by side,
// WalkContext::identities_may_repeat), an identity alone proves nothing:
// names of one identity are one file only where what was read of them
// agrees (size, change stamp, link count), and no more of them than the
// link count; others are counted as the files they are, where their names
// are. A file whose facts move during the walk is then two files; the
// walk's last look tells the folders where it finds so (look_round.h).
namespace tessarine::disk {

// a + b, or the largest u64 where that would wrap: a tree grafted from
// outside data may hold sizes that no file system does, and a total never
// comes out smaller than one of its parts.
[[nodiscard]] constexpr std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// A file by (device, inode).
struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileKey&, const FileKey&) = default;
};
// The hash of every table keyed by a file's or folder's identity: keyed by
// the process (keyed_pair_hash), since a file system chooses its inodes.
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const noexcept;
};

// One linked file of the ledger: its identity and, where identities may
// repeat (WalkContext::identities_may_repeat: a FUSE view, whose daemon
// passes on the inode numbers of file systems side by side on its one
// device), what was read of it (linked_facts), told apart from other files
// of those facts by the order they were met (see LinkLedger::add_names).
// `facts` is 0 where the identity alone tells the file.
struct LinkedKey {
  FileKey file;
  std::uint64_t facts = 0;
  friend bool operator==(const LinkedKey&, const LinkedKey&) = default;
  friend bool operator<(const LinkedKey& a, const LinkedKey& b) {
    if (a.file.device != b.file.device) return a.file.device < b.file.device;
    if (a.file.index != b.file.index) return a.file.index < b.file.index;
    return a.facts < b.facts;
  }
};
// Keyed as FileKeyHash is; the facts of an ordinary disk's names (0) leave
// the hash of the identity alone.
struct LinkedKeyHash {
  std::size_t operator()(const LinkedKey& key) const noexcept;
};

// What was read of one name of a linked file beyond its identity: its
// size, change stamp and link count, mixed under the process's key, so
// that no facts chosen outside the process make two files' values agree.
// Never 0. Names of one identity whose facts differ are different files.
[[nodiscard]] std::uint64_t linked_facts(std::uint64_t size, std::uint64_t change_stamp,
                                         std::uint64_t link_count);

// Files whose listing reports no link count go through sets of inodes instead
// of records, one per range of 65,536 consecutive inodes of a device that
// holds any: the low 16 bits of each, sorted, while they take less than a
// bitmap of the range would (8 KiB), and that bitmap from then on. So a range
// costs what it holds, however sparse the inodes.
struct BitmapKey {
  std::uint64_t device = 0;
  std::uint64_t chunk = 0;  // inode >> 16
  friend bool operator==(const BitmapKey&, const BitmapKey&) = default;
};
// Keyed as FileKeyHash is.
struct BitmapKeyHash {
  std::size_t operator()(const BitmapKey& key) const noexcept;
};
inline constexpr std::size_t kBitmapWords = 65'536 / 64;
// The most inodes a range keeps as a sorted list before it turns to a bitmap.
inline constexpr std::size_t kSparseInodes =
    kBitmapWords * sizeof(std::uint64_t) / sizeof(std::uint16_t);
struct InodeRange {
  std::vector<std::uint16_t> sparse;      // sorted, while `bits` is null
  std::unique_ptr<std::uint64_t[]> bits;  // kBitmapWords words, once it has more
};

// The linked files one node names, and the bytes and number of those it
// counts. A listed folder has one for its small linked files, the node of a
// large linked file one of its own. The copies of a node share it. The two
// counts are relaxed atomics that readers add to the node's own figures
// (own_bytes, own_files) at any time; nothing else is ordered by them.
struct LinkShare {
  enum class Kind {
    Folder,  // small linked files of a listed folder: bytes and a file count
    File,    // a large linked file's node: its bytes (a file node counts no files)
  };
  LinkShare(Kind kind, std::uint64_t folder_inode) : kind(kind), folder_inode(folder_inode) {}

  const Kind kind;
  // The inode of the folder that holds the names (for a large file's node,
  // its parent folder's): among a file's names the lowest counts it.
  const std::uint64_t folder_inode;
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> files{0};
  // One key per name of a linked file held here, in no order; guarded by
  // the ledger's mutex.
  std::vector<LinkedKey> names;
  // The files of unknown link count counted here, each once, with its size
  // (what a measurement reports of them); guarded by the ledger's mutex.
  // Only listings that report no link counts (Windows) have such files, so
  // a scan on Linux keeps none. A walked folder's bytes of them are in its
  // own figures; a grafted node's are in `bytes` and `files`.
  struct Unreported {
    FileKey key;
    std::uint64_t size = 0;
    friend bool operator==(const Unreported&, const Unreported&) = default;
  };
  std::vector<Unreported> unreported;
};

class LinkLedger {
 public:
  // One name of a linked file met by a walk, and the share of the node that
  // holds it (a Folder or File share).
  struct Name {
    FileKey key;
    std::uint64_t size = 0;
    std::shared_ptr<LinkShare> share;
    // Where identities may repeat: what was read of the name
    // (linked_facts). 0: the identity alone tells the file (an ordinary
    // disk, a measurement grafted).
    std::uint64_t facts = 0;
    // The file's link count as the walk read it; 0 where none is known (a
    // measurement grafted).
    std::uint64_t link_count = 0;
  };

  // Forgets every file: a walk of the whole tree starts.
  void reset();

  // Records the names one listing met. Answers, per name, whether its file
  // was new to the tree (counted now; otherwise it is a further link of a
  // file counted already). A name in a folder of a lower inode than the
  // counting one's takes the count over. A name's size is the file's size
  // now: where the file is counted already, its bytes there change to it.
  // A name with facts (Name::facts) is a name of a file of its identity
  // only where that file's names were read with the same facts, and fewer
  // of them than its link count are recorded (a further name is
  // necessarily another file's); otherwise it is a file of its own, counted
  // where its names are. One lock for the whole call; safe from every
  // walking thread at once.
  [[nodiscard]] std::vector<bool> add_names(std::span<const Name> names);

  // Whether the names of linked files that `shares` hold (those of one
  // folder's node and of its large files' nodes), with the facts their
  // files were recorded with, are those of `read` (one read of the folder
  // now, with facts: linked_facts), name for name. Where identities may
  // repeat, a file whose facts moved since the walk read a name of it
  // (written to, a link added or taken away) is another file to the
  // ledger, and may be counted twice; so may one whose name left the
  // folder. Any thread.
  [[nodiscard]] bool named_as_read(std::span<const LinkShare* const> shares,
                                   std::vector<LinkedKey> read) const;

  // Records the files of one listing whose link count was not reported (any
  // of them may have other names; Windows listings tell no link counts).
  // Such a file has no record of its own, only a bit that says it is counted
  // somewhere in the tree, and its key and size among the unreported files
  // of `share` (the share of the folder that counts it, whose figures hold
  // its bytes). So when that folder leaves the tree (a rescan, a move, a
  // graft) the file is forgotten and counted again where a walk meets it
  // next, while a file counted outside a rescanned folder stays counted
  // there. Answers, per file, whether it was counted already (a further
  // link). One lock for the whole call; safe from every walking thread at
  // once.
  [[nodiscard]] std::vector<bool> add_unreported(std::span<const LinkShare::Unreported> files,
                                                 LinkShare& share);

  // Records the files of unknown link count that a grafted measurement
  // counted, each at the share of the node that counted it, whose figures
  // no longer hold its bytes (see merge_admin_tree). A file not counted in
  // the tree yet is counted by that share from now on, as a linked file's
  // name is (its bytes, and for a Folder share one file), and forgotten
  // with it as add_unreported's; one counted already elsewhere in the tree
  // is a further link, which the share neither counts nor names. Answers,
  // per name, whether its file was new to the tree. No walk may run.
  [[nodiscard]] std::vector<bool> add_measured_unreported(std::span<const Name> names);

  // The nodes holding `leaving` left the tree. Each file one of them counted
  // is counted at its remaining name in the lowest folder (its bytes move
  // out of the leaving share), or forgotten when it has none left (its bytes
  // stay with the leaving nodes, which free them); a file of unknown link
  // count they counted is forgotten. No walk may run.
  void leave(std::span<LinkShare* const> leaving);

  // A rescan of one folder: the nodes holding `leaving` (the folder's and
  // every node below it) leave the tree as with leave(), and the ledger
  // watches the walk of the folder that follows, until rescan_settled().
  // No walk may run.
  //
  // The ledger records only files that had more than one link when a walk
  // read them, so a rescan alone cannot always know what the tree counts
  // outside the folder: a file read with one link elsewhere and linked into
  // the folder since is counted there already, as its only name; a file
  // whose other names were taken away since is counted both by the folder,
  // now as a file of one link, and where its other names were. Hence
  // rescan_settled.
  void leave_for_rescan(std::span<LinkShare* const> leaving);

  // Ends the watch leave_for_rescan began. Whether the rescanned folder's
  // linked files are certainly counted once in the tree: every file it
  // shared with folders outside it was met again in it as it was recorded
  // (on a view where identities may repeat, with the same facts), and every
  // file new to the ledger either was only ever recorded inside the folder
  // or has all its names in the folder (as many as its link count). Where
  // not, a file may be counted twice or at a name gone, and only a walk of
  // the whole tree can tell. True where no watch runs. No walk may run.
  [[nodiscard]] bool rescan_settled();

  // One linked file a share names: its size as recorded, and whether the
  // share counts it.
  struct Named {
    FileKey key;
    std::uint64_t size = 0;
    bool counted = false;
  };
  // The linked files `share` names, each once, in no order: what a
  // measurement reports of the node holding it.
  [[nodiscard]] std::vector<Named> named(const LinkShare& share) const;
  // The files of unknown link count `share` counts, each once, in no order:
  // what a measurement reports of them beside the linked ones.
  [[nodiscard]] std::vector<LinkShare::Unreported> unreported(const LinkShare& share) const;

  // Files recorded: linked files, and files of unknown link count that a
  // node counts (none: leave() and graft() have nothing to do).
  [[nodiscard]] std::size_t size() const;

 private:
  struct Record {
    std::uint64_t size = 0;
    // The facts its names were read with (Name::facts; 0: none), whichever
    // file of them it is, and which file of them (file_of's k).
    std::uint64_t facts = 0;
    std::uint64_t order = 0;
    LinkShare* counter = nullptr;                     // one of holders, or none
    std::vector<std::shared_ptr<LinkShare>> holders;  // one per name; a share may repeat
  };
  using Records = std::unordered_map<LinkedKey, Record, LinkedKeyHash>;

  // Which file of its identity and facts `name` (with facts) is a name of:
  // the k of the first that has fewer names recorded than its link count,
  // or of a new one. Requires mutex_.
  [[nodiscard]] std::uint64_t file_of(const Name& name);
  // The key of the k-th file of one identity and facts (see file_of).
  [[nodiscard]] static LinkedKey kth_file(const LinkedKey& first, std::uint64_t k);
  // A name of the k-th file of `first`'s identity and facts left the tree:
  // file_of looks at that file again. Requires mutex_.
  void has_room(const LinkedKey& first, std::uint64_t k);

  // leave(), under mutex_.
  void leave_locked(std::span<LinkShare* const> leaving);
  // The records that the leaving shares name, each once; the shares' lists
  // of names are emptied, and the files of unknown link count they count
  // are forgotten. Requires mutex_.
  std::vector<Records::iterator> take_out(std::span<LinkShare* const> leaving);
  // The holder of the lowest folder that may count a file (no measurement's
  // share), or null.
  static LinkShare* lowest_holder(const Record& record);
  // The holder that counts the file (kept alive while the holders change).
  static std::shared_ptr<LinkShare> counter_of(const Record& record);
  // Counts the file of `it`, whose counting share `old` (null: none) left,
  // at its lowest holder, the bytes moving out of `old`; erases it when no
  // holder is left. Requires mutex_.
  void count_again(Records::iterator it, LinkShare* old);

  // Sets the bit of `key`; whether it was set already. Requires mutex_.
  bool test_and_set(const FileKey& key);
  // Clears the bit of `key`; whether it was set. Requires mutex_.
  bool clear(const FileKey& key);

  // What a rescan changed, from leave_for_rescan to rescan_settled.
  struct RescanWatch {
    // Files whose every recorded name left with the rescanned folder.
    std::unordered_set<FileKey, FileKeyHash> inside_only;
    // Files recorded both inside the folder and outside it, until the
    // rescan meets them again.
    std::unordered_set<LinkedKey, LinkedKeyHash> shared;
    // Files new to the ledger during the rescan, with their link counts.
    std::vector<std::pair<LinkedKey, std::uint64_t>> added;
  };

  mutable std::mutex mutex_;
  Records records_;  // guarded by mutex_
  // Where identities may repeat, the first of the files of one identity
  // and facts (keyed by the first's key) that may have room for a name: the
  // files before it have as many names as their link count. So a name
  // looks past each full file once, however many share its identity.
  std::unordered_map<LinkedKey, std::uint64_t, LinkedKeyHash> first_with_room_;  // guarded by mutex_
  std::optional<RescanWatch> watch_;                                             // guarded by mutex_
  // Files of unknown link count counted in the tree, and how many.
  std::unordered_map<BitmapKey, InodeRange, BitmapKeyHash> ranges_;  // guarded by mutex_
  std::size_t unreported_names_ = 0;                                 // guarded by mutex_
};

}  // namespace tessarine::disk
