#include "disk/last_look.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/log.h"
#include "fs/task_group.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";

// How often an opening short of descriptors is tried again before the look
// gives the folder up as unsettled, and how long it waits between tries.
constexpr int kShortageTries = 20;
constexpr std::chrono::milliseconds kShortageWait{5};

// The way down from the top to a folder, shared by the folders below it, so
// that no folder costs a copy of the names above it.
struct Chain {
  // Null below the top. Mutable only for the destructor.
  mutable std::shared_ptr<const Chain> up;
  LookStep step;
  std::size_t depth = 1;

  // Lets go of the way up one link at a time: a chain as deep as the tree,
  // freed by each link's own destructor, would take a stack as deep.
  ~Chain() {
    std::shared_ptr<const Chain> next = std::move(up);
    // The only owner of a link frees it here, after taking its way up; no
    // weak reference exists, so no other thread can take a new one.
    while (next && next.use_count() == 1) next = std::move(next->up);
  }
};
using ChainPtr = std::shared_ptr<const Chain>;

ChainPtr down_to(ChainPtr up, std::string name, FileKey identity) {
  const std::size_t depth = up ? up->depth + 1 : 1;
  return std::make_shared<const Chain>(std::move(up), LookStep{std::move(name), identity}, depth);
}

std::vector<LookStep> steps_of(const ChainPtr& chain) {
  std::vector<LookStep> steps;
  for (const Chain* c = chain.get(); c != nullptr; c = c->up.get()) steps.push_back(c->step);
  std::reverse(steps.begin(), steps.end());
  return steps;
}

FileKey identity_of(const SizeNode& node) { return FileKey{node.device, node.inode}; }

bool is_folder(const NodePtr& node) { return node && !node->is_file; }

// A folder whose subfolders may have changed since the walk listed it.
struct Mend {
  ChainPtr chain;  // null: the top
  // Its stamp, taken on its descriptor before `folders` was read.
  std::uint64_t stamp = 0;
  // `folders` holds its subfolders as they are now.
  bool read = false;
  // Something moved that this look could not settle: looked at again in
  // the next round, told in the last.
  bool unsettled = false;
  std::vector<fs::FolderEntry> folders;
};

// A folder to look at: its node, the name it is found under now, and the
// open folder of its parent (null: the top, `opened`).
struct Item {
  NodePtr node;
  std::string name;
  std::shared_ptr<const fs::OpenFolder> parent;
  std::shared_ptr<fs::OpenFolder> opened;
  ChainPtr chain;
};

class Look {
 public:
  Look(fs::Platform& platform, const std::atomic<bool>& cancelled, const LastLookHooks& hooks)
      : platform_(platform), cancelled_(cancelled), hooks_(hooks) {}

  // Looks at `top` and everything below it; returns the mends found.
  std::vector<Mend> run(Item top) {
    tasks_.run([this, top = std::move(top)]() mutable { look_below(std::move(top)); });
    tasks_.wait();
    std::lock_guard lock(mutex_);
    return std::move(mends_);
  }

 private:
  // Looks at `first` and, depth first on this thread, at the folders below
  // it that no other task takes.
  void look_below(Item first) {
    std::vector<Item> pending;
    pending.push_back(std::move(first));
    while (!pending.empty() && !cancelled_.load(std::memory_order_relaxed)) {
      Item item = std::move(pending.back());
      pending.pop_back();
      std::vector<Item> below = look_at(item);
      for (Item& next : below) {
        if (hooks_.take_descriptor && hooks_.take_descriptor()) {
          tasks_.run([this, next = std::move(next)]() mutable {
            look_below(std::move(next));
            hooks_.give_descriptor();
          });
        } else {
          pending.push_back(std::move(next));
        }
      }
    }
  }

  void add(Mend mend) {
    std::lock_guard lock(mutex_);
    mends_.push_back(std::move(mend));
  }

  void unsettled(const ChainPtr& chain) {
    Mend mend;
    mend.chain = chain;
    mend.unsettled = true;
    add(std::move(mend));
  }

  Result<std::shared_ptr<fs::OpenFolder>> open(const Item& item) {
    fs::FolderEntry expected;
    expected.has_identity = true;
    expected.volume_serial = item.node->device;
    expected.file_index = item.node->inode;
    Result<std::shared_ptr<fs::OpenFolder>> opened =
        platform_.open_folder(item.parent.get(), item.name, &expected);
    for (int tries = 1; !opened && fs::is_descriptor_shortage(opened.error()) &&
                        tries < kShortageTries && !cancelled_.load(std::memory_order_relaxed);
         ++tries) {
      std::this_thread::sleep_for(kShortageWait);
      opened = platform_.open_folder(item.parent.get(), item.name, &expected);
    }
    return opened;
  }

  // The folders of `folder` as they are now, each folder met under two
  // names looked up again; none when the read failed or a folder stays
  // under two names.
  std::optional<std::vector<fs::FolderEntry>> folders_now(const fs::OpenFolder& folder) {
    struct Folders final : fs::EntrySink {
      void entry(const fs::FolderEntry& facts, std::string_view name) override {
        if (!facts.is_dir) return;
        fs::FolderEntry& kept = folders.emplace_back(facts);
        kept.name.assign(name);
      }
      void entry_error(std::string_view, Error) override {}
      void read_failed(Error) override { failed = true; }
      std::vector<fs::FolderEntry> folders;
      bool failed = false;
    } now;
    if (Result<void> read = platform_.read_open_folder(folder, now); !read || now.failed) {
      return std::nullopt;
    }
    const auto doubled = [&] {
      std::unordered_map<FileKey, std::size_t, FileKeyHash> seen;
      for (const fs::FolderEntry& e : now.folders) {
        if (e.has_identity && ++seen[FileKey{e.volume_serial, e.file_index}] > 1) {
          return true;
        }
      }
      return false;
    };
    if (!now.folders.empty() && doubled()) {
      for (fs::FolderEntry& e : now.folders) {
        Result<fs::FolderEntry> again = platform_.entry_facts(folder, e.name);
        if (!again) {
          e.is_dir = false;  // gone again: no longer a folder of it
          continue;
        }
        std::string name = std::move(e.name);
        e = std::move(*again);
        e.name = std::move(name);
      }
      std::erase_if(now.folders, [](const fs::FolderEntry& e) { return !e.is_dir; });
      if (!now.folders.empty() && doubled()) return std::nullopt;
    }
    return std::move(now.folders);
  }

  // Looks at one folder; answers the folders below it to look at.
  std::vector<Item> look_at(Item& item) {
    std::vector<Item> below;
    std::shared_ptr<fs::OpenFolder> folder = std::move(item.opened);
    if (!folder) {
      Result<std::shared_ptr<fs::OpenFolder>> opened = open(item);
      if (!opened) {
        // No descriptor came free: taken as it was, like a folder whose
        // stamp cannot be read.
        if (fs::is_descriptor_shortage(opened.error())) return below;
        // Moved, or replaced, since the folder above was looked at.
        unsettled(item.chain ? item.chain->up : nullptr);
        return below;
      }
      folder = std::move(*opened);
    }
    const Result<fs::FolderEntry> facts = platform_.folder_facts(*folder);
    const std::uint64_t stamp = facts ? facts->change_stamp : 0;
    // The subfolders to look at, by node and by the name they have now.
    std::vector<std::pair<NodePtr, std::string>> kept;
    // A folder whose stamp cannot be read now is taken as it was.
    if (stamp != 0 && stamp != item.node->change_stamp) {
      Mend mend;
      mend.chain = item.chain;
      mend.stamp = stamp;
      if (std::optional<std::vector<fs::FolderEntry>> now = folders_now(*folder)) {
        mend.read = true;
        mend.folders = std::move(*now);
      } else {
        mend.unsettled = true;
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
        std::string name = child->name;
        kept.emplace_back(std::move(child), std::move(name));
      }
    }
    const std::shared_ptr<const fs::OpenFolder> shared = folder;
    for (auto& [child, name] : kept) {
      const bool has_folders = std::any_of(child->children.begin(), child->children.end(),
                                           [](const NodeSlot& s) { return is_folder(s.load()); });
      if (!has_folders) {
        // Looked up rather than opened: opened only when it changed.
        Result<fs::FolderEntry> now = platform_.entry_facts(*folder, name);
        if (!now || !now->is_dir || now->volume_serial != child->device ||
            now->file_index != child->inode) {
          unsettled(item.chain);
          continue;
        }
        if (now->change_stamp != 0 && now->change_stamp == child->change_stamp) continue;
      }
      ChainPtr chain = down_to(item.chain, name, identity_of(*child));
      below.push_back(Item{std::move(child), std::move(name), shared, nullptr, std::move(chain)});
    }
    return below;
  }

  fs::Platform& platform_;
  const std::atomic<bool>& cancelled_;
  const LastLookHooks& hooks_;
  fs::TaskGroup tasks_;
  std::mutex mutex_;
  std::vector<Mend> mends_;  // guarded by mutex_
};

// The slots from `top` down to the folder at `steps`, found by the
// identities on the way down (names change when folders are renamed); empty
// when it is no longer in the tree.
std::vector<NodeSlot*> slots_of(NodeSlot& top, const std::vector<LookStep>& steps) {
  std::vector<NodeSlot*> slots{&top};
  for (const LookStep& step : steps) {
    const NodePtr node = slots.back()->load();
    if (!node) return {};
    NodeSlot* next = nullptr;
    for (const NodeSlot& child : node->children) {
      const NodePtr c = child.load();
      if (is_folder(c) && identity_of(*c) == step.identity) {
        next = const_cast<NodeSlot*>(&child);  // the slots of a published node change
        break;
      }
    }
    if (next == nullptr) return {};
    slots.push_back(next);
  }
  return slots;
}

NodePtr renamed(const SizeNode& node, const std::string& name) {
  std::shared_ptr<SizeNode> copy = copy_node(node);
  copy->name = name;
  return copy;
}

// Mends the folder of `mend` in the tree: subfolders gone leave it with their
// entry bytes, renamed ones take their new names, new ones join it as
// placeholders (recorded in `added` to be walked). Whether its subfolders
// moved; in the last round such a folder is told as changed.
bool apply(NodeSlot& top, const Mend& mend, bool last, const LastLookHooks& hooks,
           std::vector<NewFolders>& added, std::size_t& told) {
  std::vector<LookStep> steps = steps_of(mend.chain);
  const std::vector<NodeSlot*> slots = slots_of(top, steps);
  if (slots.empty()) return true;  // gone with a folder above it: settled there
  NodeSlot* slot = slots.back();
  const NodePtr node = slot->load();
  if (!node || node->unreadable) return false;
  std::shared_ptr<SizeNode> copy = copy_node(*node);
  bool moved = mend.unsettled;
  std::vector<std::size_t> fresh;
  if (mend.read) {
    std::vector<const fs::FolderEntry*> now;
    std::unordered_map<FileKey, std::size_t, FileKeyHash> by_identity;
    for (const fs::FolderEntry& e : mend.folders) {
      if (!e.has_identity || (hooks.enters && !hooks.enters(steps, e))) continue;
      const auto [at, fresh_identity] =
          by_identity.emplace(FileKey{e.volume_serial, e.file_index}, now.size());
      if (!fresh_identity) {
        // One folder under two names of a read made while it moved: the
        // name whose facts were read holds it.
        if (now[at->second]->size_unknown && !e.size_unknown) now[at->second] = &e;
        moved = true;
        continue;
      }
      now.push_back(&e);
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
        if (hooks.dropped) hooks.dropped(*child);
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
      if (used[i]) continue;
      moved = true;
      if (now[i]->size_unknown) continue;  // moved on again: the next round sees where
      copy->files_size += now[i]->size;
      if (!now[i]->skip) fresh.push_back(children.size());
      children.push_back(folder_placeholder(now[i]->name, *now[i]));
    }
    copy->children = std::vector<NodeSlot>(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) copy->children[i].store(std::move(children[i]));
    copy->change_stamp = mend.stamp;
  } else {
    copy->change_stamp = 0;  // read again in the next round
  }
  if (moved && last && !copy->changed_during_scan) {
    copy->changed_during_scan = true;
    ++told;
    log::warn(kTarget, "folder changed during the scan: its subfolders kept moving",
              {{"dir", steps.empty() ? std::string(".") : steps.back().name}});
  }
  slot->store(std::move(copy));
  if (!fresh.empty()) added.push_back(NewFolders{std::move(steps), {}, std::move(fresh)});
  return moved;
}

}  // namespace

std::size_t run_last_look(fs::Platform& platform, const std::shared_ptr<fs::OpenFolder>& top,
                          const FileKey& top_identity, NodeSlot& top_slot,
                          const std::atomic<bool>& cancelled, const LastLookHooks& hooks) {
  std::size_t told = 0;
  for (int round = 0; round < kLastLookRounds; ++round) {
    if (cancelled.load(std::memory_order_relaxed)) break;
    const NodePtr top_node = top_slot.load();
    if (!top_node || top_node->unreadable) break;
    // The top opened again: the stamp of the descriptor the walk holds was
    // taken when it was opened.
    fs::FolderEntry expected;
    expected.has_identity = true;
    expected.volume_serial = top_identity.device;
    expected.file_index = top_identity.index;
    Result<std::shared_ptr<fs::OpenFolder>> again = platform.open_folder(top.get(), ".", &expected);
    if (!again) {
      log::info(kTarget, "no last look: the top cannot be opened again: " + again.error().chain());
      break;
    }
    // A platform that keeps no change stamps gives nothing to compare.
    if (Result<fs::FolderEntry> facts = platform.folder_facts(**again);
        !facts || facts->change_stamp == 0) {
      break;
    }
    const bool last = round + 1 == kLastLookRounds;
    Look look(platform, cancelled, hooks);
    std::vector<Mend> mends = look.run(Item{top_node, std::string(), nullptr, std::move(*again), nullptr});
    if (cancelled.load(std::memory_order_relaxed)) break;
    // The deepest first: a mend replaces its folder's node, which the
    // node above copies when it is mended in turn.
    std::stable_sort(mends.begin(), mends.end(), [](const Mend& a, const Mend& b) {
      return (a.chain ? a.chain->depth : 0) > (b.chain ? b.chain->depth : 0);
    });
    bool moved = false;
    std::vector<NewFolders> added;
    for (const Mend& mend : mends) moved = apply(top_slot, mend, last, hooks, added, told) || moved;
    for (NewFolders& folders : added) folders.slots = slots_of(top_slot, folders.steps);
    std::erase_if(added, [](const NewFolders& f) { return f.slots.empty(); });
    if (!added.empty() && hooks.walk) hooks.walk(std::move(added));
    if (!moved) break;
  }
  return told;
}

}  // namespace tessarine::disk
