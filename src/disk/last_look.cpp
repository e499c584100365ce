#include "disk/last_look.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/path_text.h"
#include "disk/descriptor_budget.h"
#include "disk/folder_being_walked.h"
#include "disk/folder_finding.h"
#include "disk/folder_listing.h"
#include "disk/folder_paths.h"
#include "disk/lagging_stamps.h"
#include "disk/subfolder_walk.h"
#include "fs/path.h"
#include "fs/task_group.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";

// One folder on the way from the walk's top down to a folder: its name and
// identity as the tree records them.
struct LookStep {
  std::string name;
  FileKey identity;
};

struct Chain;

// A counted reference to a link of a `Chain`. Counted here rather than by
// `std::shared_ptr` so that letting go of a chain as deep as the tree frees
// it one link at a time: the release that takes a link's count to zero owns
// the link, and with it its reference to the link above.
class ChainPtr {
 public:
  ChainPtr() = default;
  ChainPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  explicit ChainPtr(const Chain* link) : link_(link) {}
  ChainPtr(const ChainPtr& other);
  ChainPtr(ChainPtr&& other) noexcept : link_(std::exchange(other.link_, nullptr)) {}
  ChainPtr& operator=(ChainPtr other) noexcept {
    std::swap(link_, other.link_);
    return *this;
  }
  ~ChainPtr();

  const Chain* get() const { return link_; }
  const Chain* operator->() const { return link_; }
  explicit operator bool() const { return link_ != nullptr; }
  friend bool operator==(const ChainPtr& a, const ChainPtr& b) { return a.link_ == b.link_; }

 private:
  const Chain* link_ = nullptr;
};

// The way down from the top to a folder, shared by the folders below it, so
// that no folder costs a copy of the names above it.
struct Chain {
  ChainPtr up;  // null below the top
  LookStep step;
  mutable std::atomic<std::size_t> references{1};
};

ChainPtr::ChainPtr(const ChainPtr& other) : link_(other.link_) {
  if (link_ != nullptr) link_->references.fetch_add(1, std::memory_order_relaxed);
}

ChainPtr::~ChainPtr() {
  const Chain* link = link_;
  while (link != nullptr && link->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The last reference: nothing else reads this link any more.
    auto* owned = const_cast<Chain*>(link);
    link = std::exchange(owned->up.link_, nullptr);
    delete owned;
  }
}

ChainPtr down_to(ChainPtr up, std::string name, FileKey identity) {
  return ChainPtr(new Chain{std::move(up), LookStep{std::move(name), identity}});
}

std::vector<LookStep> steps_of(const ChainPtr& chain) {
  std::vector<LookStep> steps;
  for (const Chain* c = chain.get(); c != nullptr; c = c->up.get()) steps.push_back(c->step);
  std::reverse(steps.begin(), steps.end());
  return steps;
}

// Where a folder lies below the top, as the rule of what the walk enters
// (walk_leaves_out) reads it: the steps down to it, its marks and the
// identities above its entries, kept as a walk of the tree goes down and up,
// so that a step costs the same at any depth.
class Way {
 public:
  explicit Way(const WalkContext& context) : context_(&context), marks_{context.marked.top()} {}

  void down(const LookStep& step) {
    steps_.push_back(&step);
    marks_.push_back(MarkedFolders::below(marks_.back(), step.name));
    ++above_[step.identity];
  }
  void up() {
    const auto it = above_.find(steps_.back()->identity);
    if (--it->second == 0) above_.erase(it);
    steps_.pop_back();
    marks_.pop_back();
  }

  // The marks of the folder (null: none).
  const MarkedFolders::Node* marks() const { return marks_.back(); }

  // Whether the walk enters the folder entry `e` of the folder, by the
  // listing's rule (walk_leaves_out).
  bool enters(const fs::FolderEntry& e) const {
    const WalkContext& context = *context_;
    const FileKey parent = steps_.empty() ? *context.top_identity : steps_.back()->identity;
    const auto ancestor = [&](const FileKey& key) {
      if (context.identities_may_repeat) return false;
      return key == *context.top_identity ||
             std::binary_search(context.outer_ancestors.begin(), context.outer_ancestors.end(), key,
                                key_less) ||
             above_.contains(key);
    };
    return !walk_leaves_out(context, MarkedFolders::below(marks(), e.name), e, &parent, ancestor,
                            [&]() -> std::optional<std::string> {
                              if (!context.real_top) return std::nullopt;
                              std::string here = *context.real_top;
                              for (const LookStep* step : steps_) {
                                fs::path::append(here, step->name);
                              }
                              fs::path::append(here, e.name);
                              return here;
                            });
  }

 private:
  const WalkContext* context_;
  std::vector<const LookStep*> steps_;
  std::vector<const MarkedFolders::Node*> marks_;
  // The identities of the steps, each with how many steps have it.
  std::unordered_map<FileKey, std::size_t, FileKeyHash> above_;
};

// The way down to the folder at `chain`, whose links it points into.
Way way_of(const WalkContext& context, const ChainPtr& chain) {
  std::vector<const Chain*> links;
  for (const Chain* c = chain.get(); c != nullptr; c = c->up.get()) links.push_back(c);
  Way way(context);
  for (auto it = links.rbegin(); it != links.rend(); ++it) way.down((*it)->step);
  return way;
}

// `path` with the names of `steps` appended.
std::string joined(std::string path, const std::vector<LookStep>& steps) {
  for (const LookStep& step : steps) fs::path::append(path, step.name);
  return path;
}

FileKey identity_of(const SizeNode& node) { return FileKey{node.device, node.inode}; }

bool is_folder(const NodePtr& node) { return node && !node->is_file; }

// The files of a folder that a listing folds into its sums
// (folded_into_folder): how many, and their bytes. `only_folded`: every
// file met was one of those, none large or linked (or of a link count not
// reported), which a folder's sums do not hold.
struct FoldedFiles {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool only_folded = true;

  void add(const fs::FolderEntry& e) {
    if (e.is_dir) return;
    if (!folded_into_folder(e)) {
      only_folded = false;
      return;
    }
    ++count;
    bytes += e.size;
  }
};

// A folder whose subfolders may have changed since the walk listed it.
struct Mend {
  ChainPtr chain;  // null: the top
  // Its stamp, taken on its descriptor before `folders` was read.
  std::uint64_t stamp = 0;
  // `folders` holds its subfolders as they are now, and `files` its files
  // as the same read found them.
  bool read = false;
  FoldedFiles files;
  // Something moved that this look could not settle: looked at again in
  // the next round, told in the last.
  bool unsettled = false;
  // Where facts may lag: unsettled only as a read short of its folder's
  // link count, the folder still (its read the tree's subfolders, its
  // stamp as the look left it), which a volume whose counts are not what
  // its folders hold shows every time.
  bool still_short = false;
  std::vector<fs::FolderEntry> folders;
};

// A folder to look at: its node, the name it is found under now, and its
// way down from the top.
struct Item {
  NodePtr node;
  std::string name;
  ChainPtr chain;
};

// What one round found: the folders to mend, and those it could not open
// for want of descriptors.
struct Found {
  std::vector<Mend> mends;
  std::vector<ChainPtr> short_of_descriptors;
};

bool same_folders(const WalkContext& context, const SizeNode& node, const ChainPtr& chain,
                  const std::vector<fs::FolderEntry>& now);

// One round of the look: every folder of the tree, from the top down.
class Look {
 public:
  // `top` is the walk's top, opened again for this round. `reread`: the
  // budget of a volume whose stamps may lag, where every folder is read
  // again rather than its stamp compared (null: stamps are trusted).
  Look(WalkContext& context, std::shared_ptr<fs::OpenFolder> top, RereadBudget* reread)
      : context_(context), top_(std::move(top)), reread_(reread) {}

  Found run(NodePtr top_node) {
    tasks_.run([this, item = Item{std::move(top_node), std::string(), nullptr}]() mutable {
      look_below(std::move(item), nullptr);
    });
    tasks_.wait();
    std::lock_guard lock(mutex_);
    return std::move(found_);
  }

 private:
  // A folder looked at, and the folders below it still to look at.
  struct Frame {
    ChainPtr chain;
    std::vector<Item> below;
    std::size_t next = 0;
  };

  // Looks at `first` (opened from `from`, one of the walk's held
  // descriptors; null: the top, or from the top down) and, depth first on
  // this thread with one open folder, at the folders below it that no other
  // task takes. A folder below whose parent can be held open is handed to
  // another task.
  void look_below(Item first, std::shared_ptr<fs::OpenFolder> from) {
    const DescriptorBudget::Seat seat(*context_.descriptors, &context_.cancelled);
    if (!seat.taken()) return;
    Result<std::shared_ptr<fs::OpenFolder>> opened =
        !first.chain ? Result<std::shared_ptr<fs::OpenFolder>>(top_)
        : from       ? open_checked(context_, *from, first.name, identity_of(*first.node))
                     : open_from_top(first.chain);
    from.reset();
    if (!opened) {
      not_opened(first, opened.error());
      return;
    }
    std::shared_ptr<fs::OpenFolder> cursor = std::move(*opened);
    ChainPtr at = first.chain;  // the folder of `cursor`
    std::vector<Frame> frames;
    frames.push_back({first.chain, look_at(first, *cursor)});
    while (!frames.empty() && !context_.stopping() && !over_budget()) {
      Frame& frame = frames.back();
      if (frame.next == frame.below.size()) {
        frames.pop_back();
        continue;
      }
      if (Result<void> here = climb(cursor, at, frame.chain); !here) {
        if (here.error().code() == Errc::Interrupted) break;
        // Its folder cannot be reached again: what is below it is looked
        // at in the next round.
        not_opened(Item{nullptr, std::string(), frame.chain}, here.error());
        frames.pop_back();
        continue;
      }
      Item item = std::move(frame.below[frame.next++]);
      if (context_.descriptors->take_held()) {
        tasks_.run([this, item = std::move(item),
                    held = DescriptorBudget::held_folder(cursor, context_.descriptors)]() mutable {
          look_below(std::move(item), std::move(held));
        });
        continue;
      }
      Result<std::shared_ptr<fs::OpenFolder>> next =
          open_checked(context_, *cursor, item.name, identity_of(*item.node));
      if (!next) {
        if (next.error().code() == Errc::Interrupted) break;
        not_opened(item, next.error());
        continue;
      }
      cursor = std::move(*next);
      at = item.chain;
      std::vector<Item> below = look_at(item, *cursor);
      frames.push_back({item.chain, std::move(below)});
    }
  }

  // Brings `cursor`, at the folder of `at`, up to the folder of `to`, one
  // of its ancestors (or itself): through "..", each step checked, and
  // where that fails, opened again from the top.
  Result<void> climb(std::shared_ptr<fs::OpenFolder>& cursor, ChainPtr& at, const ChainPtr& to) {
    while (at != to && cursor) {
      ChainPtr up = at->up;
      if (!up) {
        cursor = top_;
      } else if (Result<std::shared_ptr<fs::OpenFolder>> parent =
                     open_checked(context_, *cursor, "..", up->step.identity)) {
        cursor = std::move(*parent);
      } else {
        cursor.reset();  // moved meanwhile, or no descriptor came free
      }
      at = std::move(up);
    }
    if (cursor) return {};
    Result<std::shared_ptr<fs::OpenFolder>> again = open_from_top(to);
    if (!again) return fail(std::move(again.error()));
    cursor = std::move(*again);
    at = to;
    return {};
  }

  // The folder of `chain` opened from the top down, one name at a time,
  // each checked; one descriptor held at a time.
  Result<std::shared_ptr<fs::OpenFolder>> open_from_top(const ChainPtr& chain) {
    std::shared_ptr<fs::OpenFolder> folder = top_;
    for (const LookStep& step : steps_of(chain)) {
      Result<std::shared_ptr<fs::OpenFolder>> next =
          open_checked(context_, *folder, step.name, step.identity);
      if (!next) return next;
      folder = std::move(*next);
    }
    return folder;
  }

  // `item` could not be opened for `why`: for want of descriptors it is
  // taken as the walk found it, and told if the look ends so; moved or
  // replaced since the folder above was looked at, that folder is looked
  // at again in the next round.
  void not_opened(const Item& item, const Error& why) {
    if (why.code() == Errc::Interrupted) return;
    std::lock_guard lock(mutex_);
    if (is_out_of_descriptors(why)) {
      found_.short_of_descriptors.push_back(item.chain);
      return;
    }
    Mend mend;
    mend.chain = item.chain ? item.chain->up : nullptr;
    mend.unsettled = true;
    found_.mends.push_back(std::move(mend));
  }

  // Whether a read of a folder showed fewer folders (`folders_read`, see
  // folders_now) than the link count its facts (`facts`, taken before the
  // read) give it, on the walk's device where link counts count them: a
  // folder left it between the two, and may have gone to a folder read
  // before, so that no read shows it. The folder is read again, and told
  // if its reads still miss some in the last round.
  bool missed_folders(const fs::FolderEntry& facts, std::uint64_t folders_read) const {
    return context_.links_count_subfolders &&
           facts.volume_serial == context_.top_identity->device &&
           folders_read + 2 < facts.link_count;
  }

  // Whether the reading of a volume whose stamps may lag went beyond its
  // budget: the round stops there.
  bool over_budget() const { return reread_ != nullptr && reread_->exceeded(); }

  void add(Mend mend) {
    std::lock_guard lock(mutex_);
    found_.mends.push_back(std::move(mend));
  }

  // The folders of `folder` (the folder at `chain`) as they are now, one
  // folder under two names handled as in a listing (look_up_namesakes,
  // doubled_folders): where names showed one folder, those the walk leaves
  // out are dropped (a mount point shows the identity of the folder mounted
  // there), so that no two folders answered share an identity. None when
  // the read failed or a folder the walk enters stays under two names.
  // `files`: the files the same read found, as a listing folds them;
  // `folders_read`: the folders it met, and the entries whose facts failed
  // (which may be folders), as many as the folder's link count would count.
  std::optional<std::vector<fs::FolderEntry>> folders_now(const fs::OpenFolder& folder,
                                                          const ChainPtr& chain, FoldedFiles& files,
                                                          std::uint64_t& folders_read) {
    fs::Platform& platform = *context_.platform;
    struct Folders final : fs::EntrySink {
      void entry(const fs::FolderEntry& facts, std::string_view name) override {
        ++entries;
        files.add(facts);
        if (!facts.is_dir) return;
        fs::FolderEntry& kept = folders.emplace_back(facts);
        kept.name.assign(name);
      }
      void entry_error(std::string_view, Error) override { ++failed_entries; }
      void read_failed(Error) override { failed = true; }
      std::vector<fs::FolderEntry> folders;
      FoldedFiles files;
      std::uint64_t entries = 0;
      std::uint64_t failed_entries = 0;
      bool failed = false;
    } now;
    if (Result<void> read = platform.read_open_folder(folder, now); !read || now.failed) {
      return std::nullopt;
    }
    if (reread_ != nullptr && !reread_->take(now.entries)) return std::nullopt;
    folders_read = now.folders.size() + now.failed_entries;
    if (!look_up_namesakes(platform, folder, now.folders)) {
      // A file or a link in a folder's place now.
      for (const fs::FolderEntry& e : now.folders) now.files.add(e);
      std::erase_if(now.folders, [](const fs::FolderEntry& e) { return !e.is_dir; });
      const Way way = way_of(context_, chain);
      std::vector<bool> left_out(now.folders.size());
      for (std::size_t i = 0; i < now.folders.size(); ++i) {
        left_out[i] = !way.enters(now.folders[i]);
      }
      const std::vector<bool> doubled = doubled_folders(now.folders, left_out);
      if (std::find(doubled.begin(), doubled.end(), true) != doubled.end()) return std::nullopt;
      std::size_t kept = 0;
      for (std::size_t i = 0; i < now.folders.size(); ++i) {
        if (left_out[i]) continue;
        if (kept != i) now.folders[kept] = std::move(now.folders[i]);
        ++kept;
      }
      now.folders.resize(kept);
    }
    files = now.files;
    return std::move(now.folders);
  }

  // Looks at one folder, open as `folder`; answers the folders below it
  // that are to be opened and looked at.
  std::vector<Item> look_at(const Item& item, const fs::OpenFolder& folder) {
    fs::Platform& platform = *context_.platform;
    std::vector<Item> below;
    // Where facts may lag and link counts are compared, the client's are
    // not taken: it keeps a count from before a folder left, as it keeps a
    // stamp. They are asked anew, before the read they are compared with
    // (a folder leaving between the two is what the count tells), which
    // costs one more question of the file system for each folder, where
    // its listing is read anyway.
    const Result<fs::FolderEntry> facts = reread_ != nullptr && context_.links_count_subfolders
                                              ? platform.fresh_folder_facts(folder)
                                              : platform.folder_facts(folder);
    const std::uint64_t stamp = facts ? facts->change_stamp : 0;
    // The subfolders to look at, by node and by the name they have now.
    std::vector<std::pair<NodePtr, std::string>> kept;
    // A folder whose stamp cannot be read now is taken as it was. Where
    // stamps may lag, every folder is read again instead, and mended when
    // its subfolders differ from the tree's or could not be read; one whose
    // stamp moved all the same is taken again as it is now, so that the
    // round does not end the look.
    bool changed = stamp != 0 && stamp != item.node->change_stamp;
    std::optional<std::vector<fs::FolderEntry>> read_now;
    FoldedFiles files;
    std::uint64_t folders_read = 0;
    fs::FolderEntry facts_now;  // of each subfolder looked up
    if (reread_ != nullptr) {
      read_now = folders_now(folder, item.chain, files, folders_read);
      if (over_budget()) return below;
      changed = changed || !read_now || item.node->change_stamp == 0 ||
                !same_folders(context_, *item.node, item.chain, *read_now);
    } else if (changed) {
      read_now = folders_now(folder, item.chain, files, folders_read);
    }
    const bool missed = read_now && facts && missed_folders(*facts, folders_read);
    if (changed || missed) {
      Mend mend;
      mend.chain = item.chain;
      // Where stamps are trusted, a read that missed folders is made again
      // in the next round whatever the stamp then.
      mend.stamp = missed && reread_ == nullptr ? 0 : stamp;
      mend.unsettled = missed || !read_now;
      mend.still_short = missed && !changed && reread_ != nullptr;
      if (read_now) {
        mend.read = true;
        mend.files = files;
        mend.folders = std::move(*read_now);
      }
      std::unordered_map<FileKey, const fs::FolderEntry*, FileKeyHash> by_identity;
      for (const fs::FolderEntry& e : mend.folders) {
        if (e.has_identity) by_identity.emplace(FileKey{e.volume_serial, e.file_index}, &e);
      }
      for (const NodeSlot& slot : item.node->children) {
        NodePtr child = slot.load();
        if (!is_folder(child) || child->unreadable) continue;
        const auto found = by_identity.find(identity_of(*child));
        if (found != by_identity.end()) kept.emplace_back(std::move(child), found->second->name);
      }
      add(std::move(mend));
    } else {
      for (const NodeSlot& slot : item.node->children) {
        NodePtr child = slot.load();
        if (!is_folder(child) || child->unreadable) continue;
        if (looked_up(item, folder, *child, child->name, facts_now)) continue;
        std::string name = child->name;
        ChainPtr chain = down_to(item.chain, name, identity_of(*child));
        below.push_back(Item{std::move(child), std::move(name), std::move(chain)});
      }
    }
    for (auto& [child, name] : kept) {
      if (looked_up(item, folder, *child, name, facts_now)) continue;
      ChainPtr chain = down_to(item.chain, name, identity_of(*child));
      below.push_back(Item{std::move(child), std::move(name), std::move(chain)});
    }
    return below;
  }

  // Whether the subfolder `child` of `item` (open as `folder`), found under
  // `name`, needs no opening: it has no subfolders and is looked up rather
  // than opened, where stamps are trusted, and its stamp is the walk's (or
  // it is no longer the folder the walk listed, and `item` is mended).
  // `now`: room for its facts.
  bool looked_up(const Item& item, const fs::OpenFolder& folder, const SizeNode& child,
                 const std::string& name, fs::FolderEntry& now) {
    if (reread_ != nullptr) return false;
    // A plain loop (bench/README.md, "Code shaped by the compiler").
    for (const NodeSlot& s : child.children) {
      if (is_folder(s.load())) return false;
    }
    if (!context_.platform->read_entry_facts(folder, name, now) || !now.is_dir ||
        now.volume_serial != child.device || now.file_index != child.inode) {
      unsettled(item.chain);
      return true;
    }
    return now.change_stamp != 0 && now.change_stamp == child.change_stamp;
  }

  // The folder at `chain` is to be mended: something moved in it that this
  // look could not settle. Out of the way of the folders looked up one
  // after another, few of which ever come here.
  [[gnu::noinline]] void unsettled(const ChainPtr& chain) {
    Mend mend;
    mend.chain = chain;
    mend.unsettled = true;
    add(std::move(mend));
  }

  WalkContext& context_;
  const std::shared_ptr<fs::OpenFolder> top_;
  RereadBudget* const reread_;
  fs::TaskGroup tasks_;
  std::mutex mutex_;
  Found found_;  // guarded by mutex_
};

// Folders of the tree by their chains, and the folders on their way down
// from the top, each once: what a walk of the tree that is to visit only
// them goes through. An item is the caller's, by its index.
class WayTree {
 public:
  struct Place {
    const Chain* link = nullptr;  // null: the top
    std::vector<std::size_t> below;
    std::vector<std::size_t> items;
  };

  WayTree() : places_(1) {}

  // Puts `item` at the folder at `chain` (null: the top).
  void add(const ChainPtr& chain, std::size_t item) {
    std::vector<const Chain*> missing;
    std::size_t at = 0;
    for (const Chain* c = chain.get(); c != nullptr; c = c->up.get()) {
      if (const auto found = index_.find(c); found != index_.end()) {
        at = found->second;
        break;
      }
      missing.push_back(c);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      places_.push_back(Place{*it, {}, {}});
      index_.emplace(*it, places_.size() - 1);
      places_[at].below.push_back(places_.size() - 1);
      at = places_.size() - 1;
    }
    places_[at].items.push_back(item);
  }

  // Visits every place depth first from the top, with a stack of its own:
  // `enter(place, slot)` before the places below it, `leave(place, slot)`
  // after them. `slot` is the folder's in the tree, found by the
  // identities on the way down (names change when folders are renamed) as
  // the tree stands when the folder above is entered; null where it is no
  // longer in the tree, and below it. Whatever replaces the node of a
  // folder in its slot does so before the folder above is left.
  template <class Enter, class Leave>
  void walk(NodeSlot& top, Enter&& enter, Leave&& leave) const {
    struct Frame {
      std::size_t place;
      NodeSlot* slot;
      std::vector<NodeSlot*> below;
      std::size_t next = 0;
    };
    std::vector<Frame> frames;
    const auto push = [&](std::size_t at, NodeSlot* slot) {
      enter(places_[at], slot);
      frames.push_back(Frame{at, slot, slots_below(places_[at], slot)});
    };
    push(0, &top);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      const Place& place = places_[frame.place];
      if (frame.next == place.below.size()) {
        leave(place, frame.slot);
        frames.pop_back();
        continue;
      }
      const std::size_t k = frame.next++;
      push(place.below[k], frame.below[k]);
    }
  }

 private:
  // The slots of the places below `place` among its folder's children
  // (null: not there); by a table where there are several, so that a
  // folder of many costs no more than its children once.
  std::vector<NodeSlot*> slots_below(const Place& place, NodeSlot* slot) const {
    std::vector<NodeSlot*> slots(place.below.size());
    const NodePtr node = slot != nullptr ? slot->load() : nullptr;
    if (!node || slots.empty()) return slots;
    // The first child of each identity, as the walk would meet it.
    std::unordered_map<FileKey, NodeSlot*, FileKeyHash> by_identity;
    for (const NodeSlot& child : node->children) {
      const NodePtr c = child.load();
      if (!is_folder(c)) continue;
      // The slots of a published node change.
      auto* const at = const_cast<NodeSlot*>(&child);
      if (slots.size() == 1) {
        if (identity_of(*c) != places_[place.below[0]].link->step.identity) continue;
        slots[0] = at;
        return slots;
      }
      by_identity.emplace(identity_of(*c), at);
    }
    for (std::size_t k = 0; k < slots.size(); ++k) {
      const auto found = by_identity.find(places_[place.below[k]].link->step.identity);
      if (found != by_identity.end()) slots[k] = found->second;
    }
    return slots;
  }

  std::vector<Place> places_;
  std::unordered_map<const Chain*, std::size_t> index_;
};

// Takes the folder `gone`, which has left the tree with all it held, out
// of the walk's counts and out of the scan's ledger: each linked file it
// named is counted at another of its names still in the tree, or forgotten
// (its file count leaves the walk's counts with it). No walk runs.
void leave_tree(WalkContext& context, const NodePtr& gone) {
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::vector<LinkShare*> shares;
  std::vector<NodePtr> pending{gone};
  while (!pending.empty()) {
    const NodePtr node = std::move(pending.back());
    pending.pop_back();
    if (node->links) shares.push_back(node->links.get());
    if (node->is_file) {
      if (!node->links) ++files;
      continue;
    }
    if (!node->unreadable) ++folders;
    files += node->file_count;
    for (const NodeSlot& slot : node->children) {
      if (NodePtr child = slot.load()) pending.push_back(std::move(child));
    }
  }
  if (!shares.empty()) {
    context.linked_files.leave(shares);
    // What the leaving shares count now are the files no name in the tree
    // is left for.
    for (const LinkShare* share : shares) files += share->files.load(std::memory_order_relaxed);
  }
  WalkCounters& m = context.measurements;
  const auto take = [](std::atomic<std::uint64_t>& count, std::uint64_t n) {
    std::uint64_t seen = count.load(std::memory_order_relaxed);
    while (
        !count.compare_exchange_weak(seen, seen - std::min(seen, n), std::memory_order_relaxed)) {
    }
  };
  take(m.folder_count, folders);
  take(m.file_count, files);
}

// Whether the folders `now`, read again in the folder of `node` (at
// `chain`), are the subfolders the tree holds for it, each under its name,
// so that apply() would find nothing to mend: none the walk enters is
// missing from the tree, none is there twice, and every folder of the tree
// is among them under its name (and was not told as changed by the walk).
bool same_folders(const WalkContext& context, const SizeNode& node, const ChainPtr& chain,
                  const std::vector<fs::FolderEntry>& now) {
  std::optional<Way> way;  // made when first needed
  const auto entered = [&](const fs::FolderEntry& e) {
    if (!way) way.emplace(way_of(context, chain));
    return way->enters(e);
  };
  // No two of them share an identity (folders_now).
  std::unordered_map<FileKey, const fs::FolderEntry*, FileKeyHash> by_identity;
  for (const fs::FolderEntry& e : now) {
    if (e.has_identity) by_identity.emplace(FileKey{e.volume_serial, e.file_index}, &e);
  }
  std::size_t matched = 0;
  for (const NodeSlot& slot : node.children) {
    const NodePtr child = slot.load();
    if (!is_folder(child) || child->inode == 0) continue;
    const auto found = by_identity.find(identity_of(*child));
    if (found == by_identity.end() || found->second == nullptr ||
        found->second->name != child->name || (child->unreadable && child->changed_during_scan)) {
      return false;
    }
    found->second = nullptr;
    ++matched;
  }
  if (matched == by_identity.size()) return true;
  // An entry of unknown kind gone before its facts were read (a file
  // deleted, most often) is no folder added.
  return std::none_of(by_identity.begin(), by_identity.end(), [&](const auto& left) {
    return left.second != nullptr && !left.second->kind_unknown && entered(*left.second);
  });
}

NodePtr renamed(const SizeNode& node, const std::string& name) {
  std::shared_ptr<SizeNode> copy = copy_node(node);
  copy->name = name;
  return copy;
}

// Whether the walk listed the folder at `way` itself, rather than taking it
// as marked (a folder skipped or premeasured).
bool listed_by_walk(const Way& way) {
  const MarkedFolders::Node* marks = way.marks();
  return marks == nullptr || (!marks->skip && !marks->premeasured);
}

// Counts the files of `folder` that are folded into its sums as the last
// look's read found them (`files`), in place of the walk's. A name renamed
// while a folder is read may be missed by that read, or met twice (a link
// exchanged with a folder beside it, read under both names or under
// neither), and the read that found a subfolder moved is no more to be
// trusted for the files beside it. Files written since the walk's read
// are counted as they are now; nothing is told. `children` are the
// folder's children as mended, whose entry bytes the folder's sums hold.
void refold_files(WalkContext& context, SizeNode& folder, const std::vector<NodePtr>& children,
                  const FoldedFiles& files) {
  // Only where every file, as the walk found them and as they are now, is
  // in the folder's sums: a large or linked file, or one that became one
  // meanwhile, is counted by a node or the scan's ledger instead.
  if (!files.only_folded || folder.links) return;
  std::uint64_t entry_bytes = 0;
  for (const NodePtr& child : children) {
    if (!child || child->is_file) return;
    entry_bytes += child->entry_bytes;
  }
  const std::uint64_t before = folder.file_count;
  folder.files_size = entry_bytes + files.bytes;
  folder.file_count = files.count;
  std::atomic<std::uint64_t>& count = context.measurements.file_count;
  if (files.count >= before) {
    count.fetch_add(files.count - before, std::memory_order_relaxed);
  } else {
    std::uint64_t seen = count.load(std::memory_order_relaxed);
    while (!count.compare_exchange_weak(seen, seen - std::min(seen, before - files.count),
                                        std::memory_order_relaxed)) {
    }
  }
}

// New subfolders of one folder, for the walk to walk: the folder by its
// chain (null: the top itself), and the indexes of the new folders'
// placeholders among its children.
struct NewFolders {
  ChainPtr chain;
  std::vector<std::size_t> children;
};

// Mends the folder of `mend` in the tree, at `way` and in `slot` (null: no
// longer in the tree): subfolders gone leave it (and the walk's counts and
// ledger) with their entry bytes, renamed ones take their new names, new
// ones join it as placeholders (recorded in `added` to be walked). Whether
// its subfolders moved.
bool apply(WalkContext& context, const Way& way, NodeSlot* slot, const Mend& mend,
           std::vector<NewFolders>& added) {
  if (slot == nullptr) return true;  // gone with a folder above it: settled there
  const NodePtr node = slot->load();
  if (!node || node->unreadable) return false;
  std::shared_ptr<SizeNode> copy = copy_node(*node);
  bool moved = mend.unsettled;
  std::vector<std::size_t> fresh;
  if (mend.read) {
    std::vector<const fs::FolderEntry*> now;
    std::unordered_map<FileKey, std::size_t, FileKeyHash> by_identity;
    // No two of them share an identity (folders_now).
    for (const fs::FolderEntry& e : mend.folders) {
      if (!e.has_identity || !way.enters(e)) continue;
      if (by_identity.emplace(FileKey{e.volume_serial, e.file_index}, now.size()).second) {
        now.push_back(&e);
      }
    }
    std::vector<bool> used(now.size());
    std::vector<NodePtr> children;
    children.reserve(node->children.size());
    for (const NodeSlot& s : node->children) {
      NodePtr child = s.load();
      if (!child) continue;
      if (!is_folder(child) || child->inode == 0) {
        children.push_back(std::move(child));
        continue;
      }
      const auto found = by_identity.find(identity_of(*child));
      if (found == by_identity.end() || used[found->second]) {
        // Gone from this folder since it was listed.
        copy->files_size -= std::min(copy->files_size, child->entry_bytes);
        leave_tree(context, child);
        moved = true;
        continue;
      }
      if (child->unreadable && child->changed_during_scan) {
        // Told as changed by the walk, and here after all: walked again.
        copy->files_size -= std::min(copy->files_size, child->entry_bytes);
        moved = true;
        continue;
      }
      used[found->second] = true;
      if (now[found->second]->name != child->name) {
        child = renamed(*child, now[found->second]->name);
        moved = true;
      }
      children.push_back(std::move(child));
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (used[i] || now[i]->kind_unknown) continue;  // perhaps a file deleted: no folder moved
      moved = true;
      if (now[i]->size_unknown) continue;  // moved on again: the next round sees where
      copy->files_size += now[i]->size;
      if (!now[i]->skip) fresh.push_back(children.size());
      children.push_back(folder_placeholder(now[i]->name, *now[i]));
    }
    if (listed_by_walk(way)) {
      refold_files(context, *copy, children, mend.files);
    }
    copy->children = std::vector<NodeSlot>(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) copy->children[i].store(std::move(children[i]));
    copy->change_stamp = mend.stamp;
  } else {
    copy->change_stamp = 0;  // read again in the next round
  }
  slot->store(std::move(copy));
  if (!fresh.empty()) added.push_back(NewFolders{mend.chain, std::move(fresh)});
  return moved;
}

// Mends the folders of `mends` (apply), each after those below it: a mend
// replaces its folder's node, which the node above copies when it is
// mended in turn. `moved`: the chains of those whose subfolders moved.
void apply_all(WalkContext& context, NodeSlot& top, const std::vector<Mend>& mends,
               std::vector<NewFolders>& added, std::vector<ChainPtr>& moved) {
  WayTree tree;
  for (std::size_t i = 0; i < mends.size(); ++i) tree.add(mends[i].chain, i);
  Way way(context);
  tree.walk(
      top,
      [&](const WayTree::Place& place, NodeSlot*) {
        if (place.link != nullptr) way.down(place.link->step);
      },
      [&](const WayTree::Place& place, NodeSlot* slot) {
        for (const std::size_t i : place.items) {
          // A still folder short of its count moved nothing that a read shows.
          if (apply(context, way, slot, mends[i], added) && !mends[i].still_short) {
            moved.push_back(mends[i].chain);
          }
        }
        if (place.link != nullptr) way.up();
      });
}

// The whole path of the folder at `chain` (null: the top) in its text form,
// as the log names it.
std::string text_path_of(const WalkContext& context, const ChainPtr& chain) {
  return path_text(joined(context.top_path, steps_of(chain)));
}

// Sets `mark` on the node in `slot` (a copy of it) of the folder at
// `chain`, when it is still in the tree (`slot` not null) and readable;
// whether it was not set before.
bool tell(const WalkContext& context, NodeSlot* slot, const ChainPtr& chain, bool SizeNode::*mark) {
  if (slot == nullptr) return false;
  const NodePtr node = slot->load();
  if (!node || node->unreadable || (*node).*mark) return false;
  std::shared_ptr<SizeNode> copy = copy_node(*node);
  (*copy).*mark = true;
  slot->store(std::move(copy));
  log::warn(kTarget,
            mark == &SizeNode::changed_during_scan
                ? "folder changed during the scan: its subfolders kept moving"
                : "folder not looked at again: no descriptor came free",
            {{"dir", text_path_of(context, chain)}});
  return true;
}

// Sets `mark` on the folders at `chains` still in the tree (tell), each
// after those below it, as apply_all mends them; how many it set.
std::size_t tell_all(const WalkContext& context, NodeSlot& top, const std::vector<ChainPtr>& chains,
                     bool SizeNode::*mark) {
  WayTree tree;
  for (std::size_t i = 0; i < chains.size(); ++i) tree.add(chains[i], i);
  std::size_t told = 0;
  tree.walk(
      top, [](const WayTree::Place&, NodeSlot*) {},
      [&](const WayTree::Place& place, NodeSlot* slot) {
        for (const std::size_t i : place.items) {
          if (tell(context, slot, chains[i], mark)) ++told;
        }
      });
  return told;
}

// Walks the new subfolders the round's mends found (`added`), depth first
// from each folder that holds them, through a record of it and of the
// folders above it made for the purpose (each freed once its subfolders
// are done and this walk of the tree has left it, as the walk's own are,
// when it takes their late changes into its node). A record is made once
// for each folder on the way down to any of them, and each folder that
// holds some is opened from the nearest open one above it (one cursor,
// brought up through "..", each step checked, and down one name at a time,
// each checked; from the top again where that fails), so that the work is
// that of the folders on the way, whatever their depth. The slots are
// found as each folder is reached, after the walks before it replaced
// whatever nodes their late changes touched. Returns when they are all
// walked.
void walk_new_folders(WalkContext& context, const WalkStart& start,
                      const std::vector<NewFolders>& added) {
  if (added.empty()) return;
  WayTree tree;
  for (std::size_t i = 0; i < added.size(); ++i) tree.add(added[i].chain, i);
  // The records of the folders entered, from the top (null: not in the
  // tree), and their marks.
  std::vector<FolderBeingWalked*> records;
  std::vector<const MarkedFolders::Node*> marks;
  // The cursor's folder, reached down the identities of `cursor_way`; the
  // first `common` of them are those of `records`' folders.
  std::shared_ptr<fs::OpenFolder> cursor;
  std::vector<std::optional<FileKey>> cursor_way;
  std::size_t common = 0;
  // The cursor brought to the last record's folder; null where it cannot
  // be (the deep walk then opens it again from above itself).
  const auto open_here = [&]() -> std::shared_ptr<fs::OpenFolder> {
    while (cursor && cursor_way.size() > common) {
      cursor_way.pop_back();
      Result<std::shared_ptr<fs::OpenFolder>> up =
          open_checked(context, *cursor, "..", cursor_way.back());
      if (up) {
        cursor = std::move(*up);
      } else {
        cursor.reset();  // moved meanwhile, or no descriptor came free
      }
    }
    if (!cursor) {
      cursor_way.clear();
      Result<std::shared_ptr<fs::OpenFolder>> top =
          open_checked(context, *context.top_folder, ".", context.top_identity);
      if (!top) return nullptr;
      cursor = std::move(*top);
      cursor_way.push_back(context.top_identity);
    }
    for (std::size_t i = cursor_way.size(); i < records.size(); ++i) {
      Result<std::shared_ptr<fs::OpenFolder>> next =
          open_checked(context, *cursor, records[i]->node->name, records[i]->identity);
      if (!next) {
        cursor.reset();
        cursor_way.clear();
        common = 0;
        return nullptr;
      }
      cursor = std::move(*next);
      cursor_way.push_back(records[i]->identity);
    }
    common = cursor_way.size();
    return cursor;
  };
  tree.walk(
      *start.slot,
      [&](const WayTree::Place& place, NodeSlot* slot) {
        if (slot == nullptr || context.stopping() ||
            (!records.empty() && records.back() == nullptr)) {
          records.push_back(nullptr);
          marks.push_back(nullptr);
          return;
        }
        FolderBeingWalked* parent = records.empty() ? nullptr : records.back();
        auto* walked = new FolderBeingWalked;
        walked->parent = parent;
        walked->slot = slot;
        walked->node = slot->load();
        if (!context.lists_promptly && walked->node) {
          walked->path = shared_path_of(context, parent, walked->node->name);
        }
        if (place.link == nullptr) {
          walked->identity = context.top_identity;
          marks.push_back(context.marked.top());
        } else {
          walked->identity = place.link->step.identity;
          marks.push_back(MarkedFolders::below(marks.back(), place.link->step.name));
        }
        if (walked->identity) context.in_progress.add(*walked->identity);
        // Held until this walk of the tree leaves it.
        walked->children_not_done.store(1, std::memory_order_relaxed);
        if (parent != nullptr) parent->children_not_done.fetch_add(1, std::memory_order_relaxed);
        records.push_back(walked);
        if (place.items.empty()) return;
        for (const std::size_t item : place.items) {
          for (const std::size_t index : added[item].children) {
            const NodePtr child = walked->node->children[index].load();
            walked->to_walk.push_back({index, true, FileKey{child->device, child->inode},
                                       MarkedFolders::below(marks.back(), child->name), false,
                                       false});
          }
        }
        const std::size_t count = walked->to_walk.size();
        walked->children_unopened.store(count, std::memory_order_relaxed);
        walked->children_not_done.fetch_add(count, std::memory_order_relaxed);
        walked->cursor = open_here();
        context.tasks.run(
            [&context, &start, walked] { walk_deep(context, start, walked, nullptr); });
        context.tasks.wait();
      },
      [&](const WayTree::Place&, NodeSlot*) {
        FolderBeingWalked* walked = records.back();
        records.pop_back();
        marks.pop_back();
        common = std::min(common, records.size());
        child_done(context, walked);
      });
}

// Where identities may repeat, whether two folder nodes of one identity,
// held by the folders `a_holder` and `b_holder`, are taken for one folder:
// held by folders of different identities (ext4's lost+found is inode 11
// in the root, inode 2, of every such file system) and read alike, with
// the same files and as many children, as two reads of one folder are,
// and two folders of different file systems shown on one device seldom
// are. Not their stamps: a folder moved takes a new one.
bool looks_alike(const SizeNode& a, const FileKey& a_holder, const SizeNode& b,
                 const FileKey& b_holder) {
  return a_holder != b_holder && a.files_size == b.files_size && a.file_count == b.file_count &&
         a.children.size() == b.children.size();
}

// Tells, once the look is done, every folder that holds a folder whose
// identity stands twice in the tree as changed during the scan: a folder
// that left one folder for another and came back while each was read (a
// swap: X leaves A as Y comes into A from B, and both go back before B is
// read) is counted in both, and what left room for it in neither; every
// count agrees. Folders only (a file's names are the link ledger's), and
// only those that hold something: not a folder not read, whose node keeps
// what its parent's listing read, nor an empty one, whose double costs
// its entry alone and whose identity a file system may give more than one
// (btrfs numbers the empty folder that stands for a subvolume in each of
// its parent's snapshots 2, on the snapshots' device). Where
// identities may repeat (WalkContext::identities_may_repeat), two folders of
// one identity are one folder only when their reads agree too (looks_alike).
// One pass over the tree and a hash set of its folders; the deepest told
// first, since marking a folder copies its node and its children's slots.
// Answers how many folders it told.
std::size_t tell_doubled_folders(const WalkContext& context, NodeSlot& top) {
  struct Visit {
    NodeSlot* slot;
    NodePtr node;  // as the slot held it when visited
    std::size_t parent;  // the index of its parent's visit; its own for the top
    std::size_t depth;
  };
  const NodePtr top_node = top.load();
  if (!is_folder(top_node)) return 0;
  // The folders only, each node loaded once: a tree holds many more files.
  std::vector<Visit> visits{{&top, top_node, 0, 0}};
  std::unordered_map<FileKey, std::size_t, FileKeyHash> first;  // the visit of each identity
  std::vector<std::size_t> doubled;                             // the visits met before
  // The identity of the folder holding the folder of visit `i`.
  const auto holder = [&](std::size_t i) {
    const std::size_t parent = visits[i].parent;
    return parent == 0 ? *context.top_identity : identity_of(*visits[parent].node);
  };
  for (std::size_t i = 0; i < visits.size(); ++i) {
    const SizeNode& node = *visits[i].node;
    if (i != 0 && node.inode != 0 && !node.unreadable &&
        (node.file_count != 0 || node.links || !node.children.empty())) {
      const auto [at, added] = first.emplace(identity_of(node), i);
      if (!added && (!context.identities_may_repeat ||
                     looks_alike(*visits[at->second].node, holder(at->second), node, holder(i)))) {
        doubled.push_back(at->second);
        doubled.push_back(i);
      }
    }
    for (const NodeSlot& child : node.children) {
      NodePtr below = child.load();
      if (!is_folder(below)) continue;
      // The slots of a published node change (copy_node).
      visits.push_back({const_cast<NodeSlot*>(&child), std::move(below), i, visits[i].depth + 1});
    }
  }
  if (doubled.empty()) return 0;
  // The folders holding them, each once, the deepest first.
  std::vector<std::size_t> holders;
  for (const std::size_t i : doubled) holders.push_back(visits[i].parent);
  std::sort(holders.begin(), holders.end(), [&](std::size_t a, std::size_t b) {
    return visits[a].depth != visits[b].depth ? visits[a].depth > visits[b].depth : a < b;
  });
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  // A holder's slot is still the one its parent's node held when visited:
  // a deeper folder's mark replaced the nodes below the holder only.
  std::size_t told = 0;
  for (const std::size_t i : holders) {
    const NodePtr node = visits[i].slot->load();
    if (!node || node->unreadable || node->changed_during_scan) continue;
    std::shared_ptr<SizeNode> copy = copy_node(*node);
    copy->changed_during_scan = true;
    std::vector<std::string> names;
    for (std::size_t at = i; at != 0; at = visits[at].parent) {
      names.push_back(visits[at].slot->load()->name);
    }
    std::string path = context.top_path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) fs::path::append(path, *name);
    visits[i].slot->store(std::move(copy));
    ++told;
    log::warn(kTarget, "folder changed during the scan: a folder it holds is counted twice",
              {{"dir", path_text(path)}});
  }
  return told;
}

}  // namespace

std::size_t run_last_look(WalkContext& context, const WalkStart& start) {
  if (!context.top_folder || !context.top_identity) return 0;
  NodeSlot& top_slot = *start.slot;
  std::size_t told = 0;
  std::optional<RereadBudget> reread;
  if (stamps_may_lag(context)) reread.emplace(context.measurements);
  // Where stamps may lag, a look that cannot read its folders again tells
  // the volume as not checked for moves.
  const auto unchecked = [&](std::string_view why) {
    if (!reread) return;
    context.measurements.moves_unchecked.store(1, std::memory_order_relaxed);
    log::warn(kTarget, "folders moved during the scan not looked for: " + std::string(why),
              {{"dir", context.top_path}});
  };
  std::vector<ChainPtr> short_of_descriptors;
  // The folders whose subfolders moved in the rounds so far.
  std::vector<ChainPtr> moved_before;
  // Whether every round so far found a still folder short of its count.
  bool disagreed_always = true;
  // Whether the first round found every folder as the walk left it (each
  // one looked at), where stamps are trusted: then no folder stands twice
  // in the tree. To be listed in two folders, it left one after that one's
  // listing (which followed its stamp) and before the other's, so the
  // first one's stamp had moved when the look read it.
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
    if (Result<fs::FolderEntry> facts = context.platform->folder_facts(**again);
        !facts || facts->change_stamp == 0) {
      break;
    }
    // Where stamps may lag, the round after which the budget has no room
    // for another is the last.
    const bool last = round + 1 == kLastLookRounds || (reread && !reread->room_after_next_round());
    context.mount_rule().follow_changes();
    Found found = Look(context, std::move(*again), reread ? &*reread : nullptr).run(top_node);
    if (context.stopping()) break;
    const bool over_budget = reread && reread->exceeded();
    short_of_descriptors = std::move(found.short_of_descriptors);
    std::vector<Mend>& mends = found.mends;
    // A volume whose link counts disagreed with a still folder's read in
    // every round so far, the second at least or the last: its counts are
    // not what its folders hold (a daemon that reports its own), and stop
    // being compared; those folders tell nothing.
    const bool disagree =
        std::any_of(mends.begin(), mends.end(), [](const Mend& mend) { return mend.still_short; });
    disagreed_always = disagreed_always && disagree;
    if (disagreed_always && (last || round > 0)) {
      context.links_count_subfolders = false;
      std::erase_if(mends, [](const Mend& mend) { return mend.still_short; });
      log::warn(kTarget, "link counts not compared: they disagree with folders that stay still",
                {{"dir", context.top_path}});
    }
    still_at_once = round == 0 && !reread && mends.empty() && short_of_descriptors.empty();
    std::vector<NewFolders> added;
    std::vector<ChainPtr> moved_now;
    apply_all(context, top_slot, mends, added, moved_now);
    const bool moved = !moved_now.empty();
    if (last && !over_budget && !mends.empty() && (moved || !moved_before.empty())) {
      // Still moving: everything missing or doubled lies in the folders
      // this round read (a folder gone from a new one is covered too), or
      // in those whose subfolders moved in a round before, which a folder
      // moving back and forth may have left and entered again unseen, each
      // read of them made while it was in another.
      std::vector<ChainPtr> changed = moved_before;
      for (const Mend& mend : mends) changed.push_back(mend.chain);
      told += tell_all(context, top_slot, changed, &SizeNode::changed_during_scan);
    }
    moved_before.insert(moved_before.end(), moved_now.begin(), moved_now.end());
    const std::uint64_t before = entries_walked(context.measurements);
    walk_new_folders(context, start, added);
    // Where stamps may lag, the new folders' entries count as read again.
    if (const std::uint64_t after = entries_walked(context.measurements);
        reread && after > before) {
      reread->take(after - before);
    }
    if (reread && reread->exceeded()) {
      unchecked("reading every folder again, and the folders found new, would cost more than the "
                "walk's own listing twice and an eighth");
      break;
    }
    // Quiet: every folder showed the stamp the round before left it with
    // (where stamps may lag: the subfolders the tree holds, and that stamp
    // too), and no read fell short of its folder's link count. A last
    // round before kLastLookRounds (the budget's) ends the look too.
    if (mends.empty() || last) break;
  }
  told += tell_all(context, top_slot, short_of_descriptors, &SizeNode::out_of_descriptors);
  if (!context.stopping() && !still_at_once) told += tell_doubled_folders(context, top_slot);
  return told;
}

}  // namespace tessarine::disk
