#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/user_folders.h"

namespace tessarine::fs {

// One entry of a folder listing. Path facts are the same record with an empty
// name. Paths and names are native paths, UTF-8 on Linux.
struct FolderEntry {
  bool has_identity = false;        // the next three fields identify the file
  std::uint64_t volume_serial = 0;  // device (Linux) or volume serial (Windows)
  std::uint64_t size = 0;           // bytes the entry occupies on disk
  std::uint64_t file_index = 0;     // inode or file index; 0 when unknown
  std::uint64_t link_count = 1;     // hard links; 0 = not reported
  bool is_dir = false;              // a folder to be entered
  bool is_symlink = false;          // a link; never is_dir
  bool skip = false;                // a folder not to be entered
  // The mount the entry was reached through (Linux: statx's mount id), so
  // that a folder on another mount than its parent's, a bind mount of the
  // same file system included, is known as a mount point; 0 when the
  // system reports none.
  std::uint64_t mount_id = 0;
  // A folder whose facts could not be read (it was renamed or removed
  // between the read of its parent and the look at its entry): `size` is
  // not its size but 0, and its own size is known only once it is opened.
  bool size_unknown = false;
  // A folder entry whose kind the read did not give (DT_UNKNOWN) and whose
  // facts could not be read: perhaps a file that was deleted, perhaps a
  // folder renamed; is_dir and size_unknown are set, so that a walk looks
  // for it again, and leaves it out without a word when it is no folder.
  bool kind_unknown = false;
  // When the folder last changed (Linux: ctime and mtime, nanoseconds where
  // the file system keeps them): differs after any entry of it was added,
  // removed or renamed. 0 when unknown.
  std::uint64_t change_stamp = 0;
  std::string name;

  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// An entry of a capped listing: its name and its facts, or the error reading them.
struct CappedEntry {
  std::string name;
  Result<FolderEntry> facts;
};

struct CappedListing {
  std::vector<CappedEntry> entries;
  bool more = false;  // at least one more entry exists past the cap
};

// One volume of the drive list, in memory in this field order.
struct Volume {
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> free_bytes;
  std::string name;
  std::string path;

  friend bool operator==(const Volume&, const Volume&) = default;
};

struct VolumeStorage {
  std::string volume_name;
  std::uint64_t capacity = 0;
  std::uint64_t free = 0;
};

// A node of a tree measured by the administrator child. Trees of any depth
// come from results.json, so destroying one frees its nodes with a loop,
// never a recursion per level. Copying recurses: move trees instead.
struct AdminTree {
  AdminTree() = default;
  AdminTree(const AdminTree&) = default;
  AdminTree(AdminTree&&) noexcept = default;
  AdminTree& operator=(const AdminTree&) = default;
  AdminTree& operator=(AdminTree&&) noexcept = default;
  ~AdminTree();

  std::string name;
  std::uint64_t self_size = 0;
  bool unreadable = false;
  bool privacy_protected = false;
  bool is_file = false;
  std::uint64_t file_count = 0;
  std::uint64_t inode = 0;
  // A folder's own entry bytes, which its measured parent counts in its
  // self_size (SizeNode::entry_bytes); 0 for the measured root, a file, and
  // where not known.
  std::uint64_t entry_bytes = 0;
  // The files with more than one link that this node names (a large file's
  // node: the file itself), each once: whether the node counted it in
  // self_size and file_count, or another name did.
  struct LinkedName {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    bool counted = false;
    friend bool operator==(const LinkedName&, const LinkedName&) = default;
  };
  std::vector<LinkedName> linked;
  // The files of unknown link count (listings that report none: Windows)
  // that this node counted in self_size and file_count (a large file's
  // node: the file itself), each once. Their further names are not
  // recorded (the measurement keeps no more than a bit per such file), so
  // there is no `counted` here: every file listed is one the node counts.
  struct UnreportedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    friend bool operator==(const UnreportedFile&, const UnreportedFile&) = default;
  };
  std::vector<UnreportedFile> unreported;
  std::vector<AdminTree> children;
};

// A folder the administrator child is asked to measure: its path and the
// identity the scan recorded for that folder when it opened it (device and
// inode; the mount id where the system reports one, else 0). The child
// measures the folder at `path` only when it is that very folder.
struct AdminRequest {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t mount_id = 0;

  friend bool operator==(const AdminRequest&, const AdminRequest&) = default;
};

// Why the administrator child could not measure a path (Measured::reason),
// as results.json spells it: a link stands in the way to it, it does not
// exist, the system refused to open it, it is another folder than the one
// scanned (or lies on another mount now), or any other failure.
inline constexpr std::string_view kReasonLink = "link";
inline constexpr std::string_view kReasonMissing = "missing";
inline constexpr std::string_view kReasonRefused = "refused";
inline constexpr std::string_view kReasonChanged = "changed";
inline constexpr std::string_view kReasonFailed = "failed";

// One measured path of the administrator child's result.
struct Measured {
  std::string path;
  std::optional<std::uint64_t> size;
  std::optional<AdminTree> tree;
  // Empty when measured (or when an older child did not say); else one of
  // the kReason* words.
  std::string reason;
};

struct Mount {
  std::string path;
  std::string device;
};

// A mount point whose name was chosen by whoever mounted it: a volume's label
// ("/mnt/BACKUP"), a share's or a server's name ("/net/nas/films"). Names that
// leave the machine are told without them.
struct MountPoint {
  std::string path;      // native path
  bool network = false;  // a network file system (nfs, cifs, smb3, sshfs, ...)
  std::string server;    // a network file system's server as its source names it; may be empty

  friend bool operator==(const MountPoint&, const MountPoint&) = default;
};

// A folder opened for listing by Platform::open_folder. Closed when the last
// reference goes. `path` is the folder's full path, for platforms that list
// by path (the default open_folder writes it out); a platform that holds the
// folder itself open may leave it empty for a folder opened in its parent.
struct OpenFolder {
  explicit OpenFolder(std::string path) : path(std::move(path)) {}
  // One known by what the platform holds alone (no path).
  OpenFolder() = default;
  virtual ~OpenFolder() = default;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  std::string path;
};

// What a file system's link count of a folder tells of the folders it
// holds.
enum class FolderLinks {
  // Nothing (btrfs and NTFS keep 1 for every folder).
  Uncounted,
  // Two (its name in its parent and its ".") and one for each folder it
  // holds (that folder's ".."): ext2/3/4 (up to 65,000 of them, then 1),
  // XFS, tmpfs, F2FS.
  Subfolders,
  // What the file system's daemon reports (FUSE): the link counts of the
  // file system it shows (bindfs over ext4), a constant, or anything else.
  AsReported,
};

// An entry of a listing whose facts could not be read.
struct EntryError {
  std::string name;
  Error error;
};

// What Platform::list_open_folder read: the entries in the order the system
// returned them, and apart from them the entries whose facts failed.
struct FolderListing {
  std::vector<FolderEntry> entries;
  std::vector<EntryError> errors;
};

// Receives the entries of a folder one at a time (Platform::read_open_folder),
// in the order the system returns them, on the thread that reads them.
class EntrySink {
 public:
  // One entry: its facts (whose `name` need not be set) and its name, valid
  // only during the call.
  virtual void entry(const FolderEntry& facts, std::string_view name) = 0;
  // An entry whose facts could not be read.
  virtual void entry_error(std::string_view name, Error error) = 0;
  // Reading the folder failed after some entries; no more follow.
  virtual void read_failed(Error error) = 0;

 protected:
  ~EntrySink() = default;
};

// The error of Platform::open_folder when the entry is no longer the folder
// its parent's listing reported (replaced by a link, a file or another
// folder). Code NotFound, like a folder that vanished.
inline constexpr std::string_view kFolderChanged = "the folder changed while it was being scanned";

// The error of Platform::open_folder when the entry is still the folder its
// parent's listing reported, but another file system has been mounted on it
// since (an automount on first access, a stick plugged in): a mount point,
// which a walk does not enter. Code NotFound, like kFolderChanged.
inline constexpr std::string_view kFolderMountedOn = "a file system was mounted on the folder";

// A file's identity: its device and its inode.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

// An item of a scanned tree to move to the Trash, as the tree knows it: the
// scan's root with its links resolved once, the names from below the root
// down to the item (the item last), and for each the inode and the device
// the tree recorded (0 where none is known: any inode; the device of the
// step above, the root's at the top). A scan stays on its root's mount, but
// a btrfs subvolume inside it has a device of its own, and so does what lies
// in it. `path` is the item's path as the rules checked it, for platforms
// that can only act by path and for messages.
struct TrashTarget {
  std::string path;
  std::string real_root;
  std::vector<std::string> names;
  std::vector<std::uint64_t> inodes;
  std::vector<std::uint64_t> devices;  // as many as names, or none (all the root's)
  bool is_dir = false;
  // Folders the item may neither be nor lie in (the Trash, this program's
  // folders), and folders it may not be because they hold one of those
  // (their parents up to "/"): compared with what the move opened.
  std::vector<FolderId> keep_out;
  std::vector<FolderId> holders;
};

// Why Platform::move_checked_to_trash moved nothing.
struct TrashRefusal {
  enum class Kind {
    Missing,      // the item or a folder above it no longer exists
    Changed,      // a folder on the way or the item is no longer the one recorded
    Symlink,      // a link stands where the tree has a folder or the item
    OtherVolume,  // the item lies on another device than the tree recorded
    HoldsMount,   // a file system is mounted inside the folder: a move would take it along
    Protected,    // the item is, or lies in, one of TrashTarget::keep_out
    HoldsProtected,  // the item holds one of them, or the Trash it would go to
    CrossDevice,  // the Trash lies across a subvolume or mount boundary (EXDEV): never copied
    NoTrash,      // the item's file system has no Trash this user may use, nor may the user
                  // make one in its top folder (a stick whose top folder root owns)
    FolderMoveUnsafe,  // a folder on a file system that cannot rename without replacing
    WayUpUnknown,      // the folders above the item cannot be followed up to "/", so that
                       // none of them is known not to be protected
    NoFreeTrashName,   // every name the move tried is taken in the Trash
    OtherItemInTrash,  // another item, put in the item's place during the move, reached
                       // the Trash and could not be put back
    Failed,       // the system refused (`message`: its text; `failure`: what kind of refusal)
  };
  Kind kind = Kind::Failed;
  // For Failed the system's text; for the four kinds above it, what the log
  // says of the refusal; empty otherwise.
  std::string message;
  FailureKind failure = FailureKind::None;
};
// What the log says of a folder not moved to the Trash on a file system
// that cannot rename without replacing (Platform::renames_without_replacing
// false): the check and the move refuse it alike (FolderMoveUnsafe).
inline constexpr std::string_view kFolderNeedsRenameWithoutReplacing =
    "a folder is not moved to the Trash on a file system that cannot rename without replacing";

// A moved item's own entry: for a folder, the bytes the folder entry itself
// occupies (by the listing's size rule), which a walk counts in the folder
// above it; 0 for a file, whose node holds its size.
using TrashMove = std::expected<std::uint64_t, TrashRefusal>;

// The error of Platform::open_folder when the process or the system has no
// descriptor left to open the folder with: a passing shortage that says
// nothing about the folder. Code Other; see is_descriptor_shortage.
inline constexpr std::string_view kNoDescriptorLeft = "no file descriptor left";

// Whether `error` is the shortage of kNoDescriptorLeft.
[[nodiscard]] bool is_descriptor_shortage(const Error& error);

// Seconds since the Unix epoch.
using UnixSeconds = std::int64_t;

// Outcome of an operation that fails with a message only.
using ActionResult = std::expected<void, std::string>;

// Every file-system, volume and shell operation of the scanning subsystem, in
// slot order. All operations may be called from many threads at once; an
// implementation holds no mutable state but atomics.
// Tells whether the system's mount table changed (a file system mounted or
// unmounted, a bind mount made) since the watch was made or last asked.
// Made by Platform::watch_mount_table; one thread at a time may ask.
class MountTableWatch {
 public:
  virtual ~MountTableWatch() = default;
  // True when it changed since, or when the watch cannot tell.
  [[nodiscard]] virtual bool changed() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // 0: whether the path lies on a network volume; none when unknown.
  virtual std::optional<bool> drive_type(const std::string& path) = 0;
  // 1: up to `limit` entries with their link facts, and whether more exist.
  virtual Result<CappedListing> list_folder_capped(const std::string& path, std::size_t limit) = 0;
  // 2: when the item was last opened; none when unknown.
  virtual std::optional<UnixSeconds> last_opened(const std::string& path) = 0;
  // 3: facts of the path, following a final link.
  virtual Result<FolderEntry> path_facts(const std::string& path) = 0;
  // 4: the folder's entries in the order the system returned them.
  virtual Result<std::vector<FolderEntry>> list_folder(const std::string& path) = 0;
  // 5: opens a path or address with its default handler.
  virtual ActionResult open_item(const std::string& path_or_url) = 0;
  // 6: measures the folders with administrator rights in a child process,
  // each only when it is still the folder the request names.
  virtual Result<std::vector<Measured>> measure_as_admin(const std::vector<AdminRequest>& folders) = 0;
  // 7: the volumes, sorted.
  virtual std::vector<Volume> volumes() = 0;
  // 8: space of the path's volume; none when unknown.
  virtual std::optional<VolumeStorage> volume_storage(const std::string& path) = 0;
  // 9: facts of the path itself, not following a final link.
  virtual Result<FolderEntry> link_facts(const std::string& path) = 0;
  // 10: the canonical absolute path.
  virtual Result<std::string> canonicalize(const std::string& path) = 0;
  // 11: mount points with their device names.
  virtual std::vector<Mount> mounts() = 0;
  // 12: bytes used on the volume mounted at the path.
  virtual std::optional<std::uint64_t> mounted_volume_used_bytes(const std::string& mount_path) = 0;
  // 13: relative paths of firmlinks.
  virtual std::vector<std::string> firmlinks() = 0;
  // 14: the path of the application with this bundle identifier.
  virtual std::optional<std::string> app_path_for_bundle(const std::string& bundle_id) = 0;
  // 15: moves the path to the Trash.
  virtual ActionResult move_to_recycle_bin(const std::string& path) = 0;

  // 22: moves the item `target` names to the Trash only when it, and every
  // folder on the way to it, is still what the tree recorded. By default
  // by path: the item's link facts against its recorded kind and inode, then
  // move_to_recycle_bin(target.path); a platform that can hold folders open
  // walks down from the root instead and moves the item it checked.
  virtual TrashMove move_checked_to_trash(const TrashTarget& target);

  // 16: opens a folder for list_open_folder. Without `parent`: the folder
  // at the path `name`, following links. With `parent` (the open folder that
  // holds it): the entry `name` of `parent` (".." for the folder that holds
  // `parent`), never following a link, which must still be the folder
  // `expected` (device and index) as the parent's listing reported it;
  // otherwise it fails with kFolderChanged (code NotFound). When `expected`
  // carries a mount id, the folder opened must lie on that mount: a file
  // system mounted there since fails with kFolderMountedOn (code NotFound).
  // So a walk never resolves a whole path, never enters a link swapped in
  // for a folder or a mount made after the listing, and never needs a
  // folder's whole path. The default opens nothing and lists by path later
  // (parent's path joined with `name`; no such checks); platforms that can
  // hold folders open override both.
  virtual Result<std::shared_ptr<OpenFolder>> open_folder(const OpenFolder* parent,
                                                          std::string_view name,
                                                          const FolderEntry* expected);
  // 24: the facts of an open folder itself (its identity and mount id, as a
  // listing would report them), read on what was opened rather than by its
  // path again where the platform holds folders open. The default is
  // path_facts(folder.path).
  virtual Result<FolderEntry> folder_facts(const OpenFolder& folder);
  // The change stamp of folder_facts, 0 where they fail or have none, for a
  // caller that needs nothing else of them (a walk, for every folder it
  // lists). The default calls folder_facts.
  virtual std::uint64_t folder_stamp(const OpenFolder& folder);
  // The facts of an open folder as its file system has them now, asked
  // anew past whatever the system keeps of them for a while (Linux: statx
  // with AT_STATX_FORCE_SYNC, which asks a FUSE daemon or a network server
  // again rather than the attributes it cached). The default is
  // folder_facts.
  virtual Result<FolderEntry> fresh_folder_facts(const OpenFolder& folder);
  // Whether the first read of a folder on the file system of the open folder
  // `folder` holds its entries "." and "..", whose inodes are the folder's
  // own and its parent's (ext2/3/4, XFS, btrfs within one subvolume, tmpfs,
  // F2FS), so that open_folder_to_read may take a folder's identity from
  // them. Asked once per walk; false by default.
  virtual bool first_read_tells_identity(const OpenFolder& folder);
  // What a folder's link count (FolderEntry::link_count) tells of the
  // folders it holds on the file system of the open folder `folder`. Asked
  // once per walk; FolderLinks::Uncounted by default.
  virtual FolderLinks folder_links(const OpenFolder& folder);
  // Opens the entry `name` of `parent` as open_folder(&parent, name,
  // &expected) does, for one read_open_folder at once, where `expected` is
  // what the parent's listing read of it (device, inode, mount id and change
  // stamp) on a file system first_read_tells_identity holds for. Where that
  // read shows the folder expected (its "." and ".." are its inode and its
  // parent's, on the parent's device, and its first entry lies on the
  // expected device and mount), no facts are read on the descriptor, and
  // folder_facts gives `expected`'s, whose stamp was taken before the
  // folder was opened; elsewhere the read checks the descriptor as
  // open_folder does, and fails with kFolderChanged or kFolderMountedOn
  // before it hands on any entry. The one case such a read cannot tell: an
  // empty folder on which a folder of the same inode (itself) was bound
  // after its parent's listing. By default open_folder.
  virtual Result<std::shared_ptr<OpenFolder>> open_folder_to_read(const OpenFolder& parent,
                                                                  std::string_view name,
                                                                  const FolderEntry& expected);
  // The facts of the entry `name` of the open folder `parent` as they are
  // now, not following a link (a walk's last look at a folder it holds no
  // descriptor for). The default is link_facts of the parent's path joined
  // with `name`.
  virtual Result<FolderEntry> entry_facts(const OpenFolder& parent, std::string_view name);
  // What entry_facts reads, written into `facts` (whose name is left as it
  // is), for a caller that looks at one entry after another. On failure
  // `facts` is unspecified. The default calls entry_facts.
  virtual Result<void> read_entry_facts(const OpenFolder& parent, std::string_view name,
                                        FolderEntry& facts);
  // The same for a name a caller holds in a string, whose text ends in a
  // NUL already (c_str), so that a platform may hand it to the system as it
  // is; a name holding a NUL fails as it does above. The default calls the
  // form above.
  virtual Result<void> read_entry_facts(const OpenFolder& parent, const std::string& name,
                                        FolderEntry& facts);
  // 17: the entries of an open folder, and the entries whose facts failed,
  // each with its name. Fails only when the folder cannot be read at all.
  // The default is list_folder(folder.path) without entry errors.
  virtual Result<FolderListing> list_open_folder(const OpenFolder& folder);
  // 20: what list_open_folder reads, handed to `sink` one entry at a time
  // rather than held, so that a folder of a million files costs no memory
  // per file. The default hands on list_open_folder's result.
  virtual Result<void> read_open_folder(const OpenFolder& folder, EntrySink& sink);
  // 18: whether folders on the volume that holds `path` list promptly, as
  // those on a local disk do, so that a walk may list them on its own thread
  // rather than through a reader thread under a deadline. False by default,
  // and for network and user-space file systems, whose listings can hang.
  virtual bool lists_promptly(const std::string& path);
  // 19: the mount points other than the root whose names their owner chose,
  // from the system's mount table, read at each call. The default (and
  // Windows, whose volumes are drive letters) has none.
  virtual std::vector<MountPoint> mount_points();
  // 25: the mount paths of the volumes (those volumes() lists), read
  // without asking any volume anything (no space query), so that it never
  // waits on a server. By default those of volumes().
  virtual std::vector<std::string> volume_paths();
  // 21: every folder where a file system is mounted (absolute paths, as the
  // system's mount table names them), bind mounts of one folder onto
  // another included: a walk enters none below its top. Empty by default
  // (none known).
  virtual std::vector<std::string> mounted_folders();
  // A watch on the table mounted_folders reads; null where none can be made
  // (the default), and then a walk reads the table again where it would ask
  // the watch.
  virtual std::unique_ptr<MountTableWatch> watch_mount_table();
  // 22: how many descriptors this process may hold open at once (the soft
  // limit), so that a walk can keep its own share of them; 0 when there is
  // no such limit or it is unknown (the default).
  virtual std::uint64_t open_file_limit();
  // How many descriptors this process holds open now, so that a walk's share
  // leaves them be (the whole limit when not one more can be opened); 0 when
  // unknown (the default).
  virtual std::uint64_t open_descriptors();
  // 23: whether the volume holding `path` keeps each file's index (inode)
  // for as long as the file exists, so that a folder can be known again by
  // it. True by default; false on file systems that number files as they
  // are looked up (FAT, exFAT), where a folder is known by its path instead.
  virtual bool keeps_file_indexes(const std::string& path);
  // Whether every listing tells each file's link count (FolderEntry::
  // link_count). True by default (Linux's statx does); false where listings
  // hold none (Windows). Where it is true no walk and no administrator
  // measurement has files of unknown link count, and a graft ignores what a
  // measurement reports of such files.
  virtual bool reports_link_counts();

  // Opens the system's notification settings. By default the address
  // kNotificationSettingsAddress through open_item (the Windows Settings
  // page); a platform without such an address overrides it. Fails with the
  // launcher's message, or when no notification settings are known.
  virtual ActionResult open_notification_settings();

  // This user's trash folders that items moved to the Trash from the volume
  // holding `path` may be kept in, the home folder's first; paths only, they
  // need not exist. By default the home folder's ".Trash" (home_folder()),
  // none without a home folder.
  virtual std::vector<std::string> trash_folders(const std::string& path);
  // Whether the file system holding the folder `folder` renames without
  // replacing what the new name holds (RENAME_NOREPLACE), so that a folder
  // may be moved to its Trash. True by default, and where it cannot be
  // told; move_checked_to_trash refuses a folder where it is false
  // (TrashRefusal::Kind::FolderMoveUnsafe).
  virtual bool renames_without_replacing(const std::string& folder);

  // The folders where this program keeps its own files (settings, caches,
  // the page's storage), named kProgramIdentifier in the user's data
  // folders; paths only, they need not exist. None by default.
  virtual std::vector<std::string> program_folders();
};

// The application's identifier and the user's home folder, as the
// framework has them (base/user_folders.h).
using tessarine::home_folder;
using tessarine::kProgramIdentifier;

// The address of the Windows Settings' notifications page.
inline constexpr const char* kNotificationSettingsAddress = "ms-settings:notifications";

// Number of standard folder listings opened in this process since start.
// Relaxed: nothing else is ordered by it.
std::atomic<std::uint64_t>& standard_listings();

// The platform this program was built for.
std::shared_ptr<Platform> make_platform();

// The platform of the elevated measurement: as make_platform(), but a walk's
// root path is opened without following a link in any of its components
// (Linux; a path through a link fails with ELOOP), so that the user's
// processes cannot lead it elsewhere. Windows: the root opened as it is, a
// reparse point there refused; below it the walk follows none already.
std::shared_ptr<Platform> make_elevated_platform();

}  // namespace tessarine::fs
