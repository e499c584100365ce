#include "disk/look_round.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "disk/change_stamp.h"
#include "disk/descriptor_budget.h"
#include "disk/folder_cursor.h"
#include "disk/folder_listing.h"
#include "fs/task_group.h"

namespace tessarine::disk {

void FoldedFiles::add(const fs::FolderEntry& e) {
  if (e.is_dir) return;
  if (!folded_into_folder(e)) {
    only_folded = false;
    return;
  }
  ++count;
  bytes += e.size;
}

namespace {

// A folder to look at: its node, the name it is found under now, and its
// way down from the top.
struct Item {
  NodePtr node;
  std::string name;
  LookChain chain;
};

// Whether the folders `now`, read again in the folder of `node` (at
// `chain`), are the subfolders the tree holds for it, each under its name,
// so that mending it would find nothing to mend: none the walk enters is
// missing from the tree, none is there twice, and every folder of the tree
// is among them under its name (and was not told as changed by the walk).
bool same_folders(const WalkContext& context, const SizeNode& node, const LookChain& chain,
                  const std::vector<fs::FolderEntry>& now) {
  std::optional<Way> way;  // made when first needed
  const auto entered = [&](const fs::FolderEntry& e) {
    if (!way) way.emplace(way_of(context, chain));
    return way->enters(e);
  };
  // No two of them share an identity (folders_now) but siblings where
  // identities may repeat.
  FoldersByIdentity by_identity;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i].has_identity) by_identity.emplace(FileKey{now[i].volume_serial, now[i].file_index}, i);
  }
  const auto name_of = [&](std::size_t i) -> const std::string& { return now[i].name; };
  for (const NodeSlot& slot : node.children) {
    const NodePtr child = slot.load();
    if (!is_folder(child) || child->inode == 0) continue;
    const std::size_t found = take_folder(by_identity, *child, name_of);
    if (found == std::string::npos || now[found].name != child->name ||
        (child->unreadable && child->changed_during_scan)) {
      return false;
    }
  }
  // An entry of unknown kind gone before its facts were read (a file
  // deleted, most often) is no folder added.
  return std::none_of(by_identity.begin(), by_identity.end(), [&](const auto& left) {
    return !now[left.second].kind_unknown && entered(now[left.second]);
  });
}

class Look {
 public:
  Look(WalkContext& context, std::shared_ptr<fs::OpenFolder> top, RereadBudget& budget)
      : context_(context), top_(std::move(top)), budget_(budget) {}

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
    LookChain chain;
    std::vector<Item> below;
    std::size_t next = 0;
  };

  // Looks at `first` (opened from `from`, one of the walk's held
  // descriptors, open at the folder above it; null: the top, or from the
  // top down) and, depth first on this thread with one open folder, at the
  // folders below it that no other task takes. A folder below whose parent
  // can be held open is handed to another task.
  void look_below(Item first, std::shared_ptr<fs::OpenFolder> from) {
    const DescriptorBudget::Seat seat(*context_.descriptors, &context_.cancelled);
    if (!seat.taken()) return;
    FolderCursor cursor = from ? FolderCursor(context_, top_, first.chain.up(), std::move(from))
                               : FolderCursor(context_, top_);
    if (Result<void> opened = cursor.go_to(first.chain); !opened) {
      not_opened(first, opened.error());
      return;
    }
    std::vector<Frame> frames;
    frames.push_back({first.chain, look_at(first, *cursor.folder())});
    while (!frames.empty() && !context_.stopping() && !budget_.exceeded()) {
      Frame& frame = frames.back();
      if (frame.next == frame.below.size()) {
        frames.pop_back();
        continue;
      }
      if (Result<void> here = cursor.go_to(frame.chain); !here) {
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
                    held = DescriptorBudget::held_folder(cursor.folder(),
                                                         context_.descriptors)]() mutable {
          look_below(std::move(item), std::move(held));
        });
        continue;
      }
      if (Result<void> next = cursor.go_to(item.chain); !next) {
        if (next.error().code() == Errc::Interrupted) break;
        not_opened(item, next.error());
        continue;
      }
      std::vector<Item> below = look_at(item, *cursor.folder());
      frames.push_back({item.chain, std::move(below)});
    }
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
    mend.chain = item.chain ? item.chain.up() : nullptr;
    mend.unsettled = Unsettled::Yes;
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

  void add(Mend mend) {
    std::lock_guard lock(mutex_);
    found_.mends.push_back(std::move(mend));
  }

  // The folders of `folder` (the folder at `chain`) as they are now, one
  // folder under two names handled as in a listing (look_up_namesakes,
  // doubled_folders): where names showed one folder, those the walk leaves
  // out are dropped (a mount point shows the identity of the folder mounted
  // there), so that no two folders answered share an identity. None when
  // the read failed, went beyond the budget, or a folder the walk enters
  // stays under two names. `files`: the files the same read found, as a
  // listing folds them; `folders_read`: the folders it met, and the entries
  // whose facts failed (which may be folders), as many as the folder's
  // link count would count; `linked`, where identities may repeat, the
  // names of linked files it met, with their facts (linked_facts), as a
  // listing gives them to the ledger.
  std::optional<std::vector<fs::FolderEntry>> folders_now(const fs::OpenFolder& folder,
                                                          const LookChain& chain,
                                                          FoldedFiles& files,
                                                          std::uint64_t& folders_read,
                                                          std::vector<LinkedKey>& linked) {
    fs::Platform& platform = *context_.platform;
    struct Folders final : fs::EntrySink {
      void entry(const fs::FolderEntry& facts, std::string_view name) override {
        ++entries;
        files.add(facts);
        if (!facts.is_dir) {
          if (with_facts && facts.has_identity && facts.link_count > 1) {
            linked.push_back({FileKey{facts.volume_serial, facts.file_index},
                              linked_facts(facts.size, facts.change_stamp, facts.link_count)});
          }
          return;
        }
        fs::FolderEntry& kept = folders.emplace_back(facts);
        kept.name.assign(name);
      }
      void entry_error(std::string_view, Error) override { ++failed_entries; }
      void read_failed(Error) override { failed = true; }
      std::vector<fs::FolderEntry> folders;
      FoldedFiles files;
      bool with_facts = false;
      std::vector<LinkedKey> linked;
      std::uint64_t entries = 0;
      std::uint64_t failed_entries = 0;
      bool failed = false;
    } now;
    now.with_facts = context_.identities_may_repeat;
    if (Result<void> read = platform.read_open_folder(folder, now); !read || now.failed) {
      return std::nullopt;
    }
    if (!budget_.take(now.entries)) return std::nullopt;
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
      const std::vector<bool> doubled =
          doubled_folders(now.folders, left_out, context_.identities_may_repeat);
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
    linked = std::move(now.linked);
    return std::move(now.folders);
  }

  // Whether the linked files of the folder of `node`, read again as
  // `linked` (folders_now), are not as the walk recorded them: where
  // identities may repeat, the ledger counts a file read with other facts
  // as another file (LinkLedger::add_names).
  bool linked_changed(const SizeNode& node, std::vector<LinkedKey> linked) const {
    std::vector<const LinkShare*> shares;
    if (node.links) shares.push_back(node.links.get());
    for (const NodeSlot& slot : node.children) {
      const NodePtr child = slot.load();
      if (child && child->is_file && child->links) shares.push_back(child->links.get());
    }
    if (shares.empty() && linked.empty()) return false;
    return !context_.linked_files.named_as_read(shares, std::move(linked));
  }

  // Looks at one folder, open as `folder`; answers the folders below it
  // that are to be opened and looked at.
  std::vector<Item> look_at(const Item& item, const fs::OpenFolder& folder) {
    fs::Platform& platform = *context_.platform;
    const bool every_folder = budget_.reads_every_folder();
    std::vector<Item> below;
    // Where facts may lag and link counts are compared, the client's are
    // not taken: it keeps a count from before a folder left, as it keeps a
    // stamp. They are asked anew, before the read they are compared with
    // (a folder leaving between the two is what the count tells), which
    // costs one more question of the file system for each folder, where
    // its listing is read anyway.
    const Result<fs::FolderEntry> facts = every_folder && context_.links_count_subfolders
                                              ? platform.fresh_folder_facts(folder)
                                              : platform.folder_facts(folder);
    const std::optional<std::uint64_t> stamp = stamp_now(facts);
    // The subfolders to look at, by node and by the name they have now.
    std::vector<std::pair<NodePtr, std::string>> kept;
    // A folder whose stamp cannot be read now is taken as it was. Where
    // stamps may lag, every folder is read again instead, and mended when
    // its subfolders differ from the tree's or could not be read; one whose
    // stamp moved all the same is taken again as it is now, so that the
    // round does not end the look.
    bool changed = compare_stamp(item.node->change_stamp, stamp) == StampSays::Moved;
    std::optional<std::vector<fs::FolderEntry>> read_now;
    FoldedFiles files;
    std::uint64_t folders_read = 0;
    std::vector<LinkedKey> linked;
    fs::FolderEntry facts_now;  // of each subfolder looked up
    if (every_folder) {
      read_now = folders_now(folder, item.chain, files, folders_read, linked);
      if (budget_.exceeded()) return below;
      changed = changed || !read_now || item.node->change_stamp == kNoStampRecorded ||
                !same_folders(context_, *item.node, item.chain, *read_now);
    } else if (changed) {
      read_now = folders_now(folder, item.chain, files, folders_read, linked);
    }
    if (read_now && context_.identities_may_repeat &&
        linked_changed(*item.node, std::move(linked))) [[unlikely]] {
      std::lock_guard lock(mutex_);
      found_.linked_changed.push_back(item.chain);
    }
    const bool missed = read_now && facts && missed_folders(*facts, folders_read);
    if (changed || missed) {
      Mend mend;
      mend.chain = item.chain;
      // Where stamps are trusted, a read that missed folders is made again
      // in the next round whatever the stamp then.
      mend.stamp = stamp_to_record(stamp, missed && !every_folder);
      mend.unsettled = missed && !changed && every_folder ? Unsettled::StillShort
                       : missed || !read_now               ? Unsettled::Yes
                                                           : Unsettled::No;
      if (read_now) {
        mend.read = true;
        mend.files = files;
        mend.folders = std::move(*read_now);
      }
      FoldersByIdentity by_identity;
      const std::vector<fs::FolderEntry>& read = mend.folders;
      for (std::size_t i = 0; i < read.size(); ++i) {
        if (read[i].has_identity) {
          by_identity.emplace(FileKey{read[i].volume_serial, read[i].file_index}, i);
        }
      }
      const auto name_of = [&](std::size_t i) -> const std::string& { return read[i].name; };
      for (const NodeSlot& slot : item.node->children) {
        NodePtr child = slot.load();
        if (!is_folder(child) || child->unreadable) continue;
        const std::size_t found = take_folder(by_identity, *child, name_of);
        if (found != std::string::npos) kept.emplace_back(std::move(child), read[found].name);
      }
      add(std::move(mend));
    } else {
      for (const NodeSlot& slot : item.node->children) {
        NodePtr child = slot.load();
        if (!is_folder(child) || child->unreadable) continue;
        if (looked_up(item, folder, *child, child->name, facts_now)) continue;
        std::string name = child->name;
        LookChain chain = LookChain::below(item.chain, LookStep{name, identity_of(*child)});
        below.push_back(Item{std::move(child), std::move(name), std::move(chain)});
      }
    }
    for (auto& [child, name] : kept) {
      if (looked_up(item, folder, *child, name, facts_now)) continue;
      LookChain chain = LookChain::below(item.chain, LookStep{name, identity_of(*child)});
      below.push_back(Item{std::move(child), std::move(name), std::move(chain)});
    }
    return below;
  }

  // Whether the subfolder `child` of `item` (open as `folder`), found under
  // `name`, needs no opening: it has no subfolders and is looked up rather
  // than opened, where stamps are trusted, and its stamp is the walk's (or
  // it is no longer the folder the walk listed, and `item` is mended).
  // `now`: room for its facts. Inlined into look_at, as it was before the
  // look's pieces were split: left out of line, GCC 12 makes it cost 20
  // instructions more a folder (bench/README.md, "Code shaped by the
  // compiler").
  [[gnu::always_inline]] bool looked_up(const Item& item, const fs::OpenFolder& folder, const SizeNode& child,
                 const std::string& name, fs::FolderEntry& now) {
    if (budget_.reads_every_folder()) return false;
    // A plain loop (bench/README.md, "Code shaped by the compiler").
    for (const NodeSlot& s : child.children) {
      if (is_folder(s.load())) return false;
    }
    if (!context_.platform->read_entry_facts(folder, name, now) || !now.is_dir ||
        now.volume_serial != child.device || now.file_index != child.inode) {
      unsettled(item.chain);
      return true;
    }
    return compare_stamp(child.change_stamp, stamp_now(now)) == StampSays::Same;
  }

  // The folder at `chain` is to be mended: something moved in it that this
  // look could not settle. Out of the way of the folders looked up one
  // after another, few of which ever come here.
  [[gnu::noinline]] void unsettled(const LookChain& chain) {
    Mend mend;
    mend.chain = chain;
    mend.unsettled = Unsettled::Yes;
    add(std::move(mend));
  }

  WalkContext& context_;
  const std::shared_ptr<fs::OpenFolder> top_;
  RereadBudget& budget_;
  fs::TaskGroup tasks_;
  std::mutex mutex_;
  Found found_;  // guarded by mutex_
};

}  // namespace

Found look_round(WalkContext& context, std::shared_ptr<fs::OpenFolder> top, RereadBudget& budget,
                 NodePtr top_node) {
  return Look(context, std::move(top), budget).run(std::move(top_node));
}

}  // namespace tessarine::disk
