#include "disk/link_ledger.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/keyed_hash.h"

namespace tessarine::disk {
namespace {

// A share's bytes change only under the ledger's mutex, so a load and a
// store make no update of another thread's lost; readers see either value.
// The sum saturates as every total of the tree does (add_sizes), so that a
// share never comes out smaller than one of its parts; a saturated share
// stays at most what it held once its parts leave.
void add_bytes(LinkShare& share, std::uint64_t size) {
  share.bytes.store(add_sizes(share.bytes.load(std::memory_order_relaxed), size),
                    std::memory_order_relaxed);
}

void take_bytes(LinkShare& share, std::uint64_t size) {
  const std::uint64_t held = share.bytes.load(std::memory_order_relaxed);
  share.bytes.store(held - std::min(held, size), std::memory_order_relaxed);
}

// Relaxed: the counts order nothing else (see LinkShare).
void add_to(LinkShare& share, std::uint64_t size) {
  add_bytes(share, size);
  if (share.kind == LinkShare::Kind::Folder) share.files.fetch_add(1, std::memory_order_relaxed);
}

void take_from(LinkShare& share, std::uint64_t size) {
  take_bytes(share, size);
  if (share.kind == LinkShare::Kind::Folder) share.files.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

std::size_t FileKeyHash::operator()(const FileKey& key) const noexcept {
  return static_cast<std::size_t>(keyed_pair_hash(key.device, key.index));
}

std::size_t LinkedKeyHash::operator()(const LinkedKey& key) const noexcept {
  return static_cast<std::size_t>(keyed_pair_hash(key.file.device, key.file.index ^ key.facts));
}

std::uint64_t linked_facts(std::uint64_t size, std::uint64_t change_stamp,
                           std::uint64_t link_count) {
  const std::uint64_t facts = keyed_pair_hash(keyed_pair_hash(size, change_stamp), link_count);
  return facts == 0 ? 1 : facts;
}

std::size_t BitmapKeyHash::operator()(const BitmapKey& key) const noexcept {
  return static_cast<std::size_t>(keyed_pair_hash(key.device, key.chunk));
}

void LinkLedger::reset() {
  Records old;
  std::unordered_map<BitmapKey, InodeRange, BitmapKeyHash> old_ranges;
  {
    std::lock_guard lock(mutex_);
    old.swap(records_);
    old_ranges.swap(ranges_);
    unreported_names_ = 0;
    first_with_room_.clear();
    watch_.reset();
  }
  // The shares stay with the nodes of the old tree; what they name is of no
  // use any more.
}

LinkedKey LinkLedger::kth_file(const LinkedKey& first, std::uint64_t k) {
  if (k == 0) return first;
  const std::uint64_t facts = keyed_pair_hash(first.facts, k);
  return {first.file, facts == 0 ? 1 : facts};
}

std::uint64_t LinkLedger::file_of(const Name& name) {
  // The files of one identity and facts, told apart by the order in which
  // their names were met: the first has the facts themselves, the k-th
  // those mixed with k. Names of one file read alike are then all in one
  // record while it has room for them; where one identity's files are
  // read alike, which name goes with which changes no count.
  const LinkedKey first{name.key, name.facts};
  const auto hint = first_with_room_.find(first);
  for (std::uint64_t k = hint == first_with_room_.end() ? 0 : hint->second;; ++k) {
    const auto it = records_.find(kth_file(first, k));
    if (it != records_.end() && it->second.holders.size() >= name.link_count) continue;
    if (k > 0) first_with_room_[first] = k;
    return k;
  }
}

void LinkLedger::has_room(const LinkedKey& first, std::uint64_t k) {
  const auto hint = first_with_room_.find(first);
  if (hint == first_with_room_.end() || hint->second < k) return;
  if (k == 0) {
    first_with_room_.erase(hint);
  } else {
    hint->second = k;
  }
}

std::vector<bool> LinkLedger::add_names(std::span<const Name> names) {
  std::vector<bool> counted(names.size());
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Name& name = names[i];
    const std::uint64_t order = name.facts == 0 ? 0 : file_of(name);
    const LinkedKey key = kth_file({name.key, name.facts}, order);
    auto [it, added] = records_.try_emplace(key);
    Record& record = it->second;
    record.holders.push_back(name.share);
    name.share->names.push_back(key);
    if (watch_) [[unlikely]] {
      if (added) {
        watch_->added.emplace_back(key, name.link_count);
      } else {
        watch_->shared.erase(key);
      }
    }
    if (added) {
      record.size = name.size;
      record.facts = name.facts;
      record.order = order;
      record.counter = name.share.get();
      add_to(*name.share, name.size);
      counted[i] = true;
      continue;
    }
    LinkShare* counter = record.counter;
    if (counter == nullptr) {
      record.size = name.size;
      record.counter = name.share.get();
      add_to(*name.share, name.size);
      continue;
    }
    if (name.size != record.size) {
      // The file has changed since it was counted: the name met now tells
      // its current size.
      take_bytes(*counter, record.size);
      add_bytes(*counter, name.size);
      record.size = name.size;
    }
    if (name.share->folder_inode < counter->folder_inode) {
      take_from(*counter, record.size);
      add_to(*name.share, record.size);
      record.counter = name.share.get();
    }
  }
  return counted;
}

bool LinkLedger::test_and_set(const FileKey& key) {
  InodeRange& range = ranges_[BitmapKey{key.device, key.index >> 16}];
  const auto low = static_cast<std::uint16_t>(key.index & 0xffff);
  if (!range.bits) {
    const auto at = std::lower_bound(range.sparse.begin(), range.sparse.end(), low);
    if (at != range.sparse.end() && *at == low) return true;
    if (range.sparse.size() < kSparseInodes) {
      range.sparse.insert(at, low);
      return false;
    }
    // As many as a bitmap takes room for: the range turns to one.
    range.bits = std::make_unique<std::uint64_t[]>(kBitmapWords);  // zero-filled
    for (const std::uint16_t held : range.sparse) {
      range.bits[held / 64] |= std::uint64_t{1} << (held % 64);
    }
    std::vector<std::uint16_t>().swap(range.sparse);
  }
  std::uint64_t& word = range.bits[low / 64];
  const std::uint64_t mask = std::uint64_t{1} << (low % 64);
  const bool seen = (word & mask) != 0;
  word |= mask;
  return seen;
}

bool LinkLedger::clear(const FileKey& key) {
  const auto it = ranges_.find(BitmapKey{key.device, key.index >> 16});
  if (it == ranges_.end()) return false;
  InodeRange& range = it->second;
  const auto low = static_cast<std::uint16_t>(key.index & 0xffff);
  if (range.bits) {
    std::uint64_t& word = range.bits[low / 64];
    const std::uint64_t mask = std::uint64_t{1} << (low % 64);
    const bool was = (word & mask) != 0;
    word &= ~mask;
    return was;
  }
  const auto at = std::lower_bound(range.sparse.begin(), range.sparse.end(), low);
  if (at == range.sparse.end() || *at != low) return false;
  range.sparse.erase(at);
  if (range.sparse.empty()) ranges_.erase(it);
  return true;
}

std::vector<bool> LinkLedger::add_unreported(std::span<const LinkShare::Unreported> files,
                                             LinkShare& share) {
  std::vector<bool> seen(files.size());
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < files.size(); ++i) {
    seen[i] = test_and_set(files[i].key);
    if (!seen[i]) {
      share.unreported.push_back(files[i]);
      ++unreported_names_;
    }
  }
  return seen;
}

std::vector<bool> LinkLedger::add_measured_unreported(std::span<const Name> names) {
  std::vector<bool> counted(names.size());
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Name& name = names[i];
    if (test_and_set(name.key)) continue;
    name.share->unreported.push_back({name.key, name.size});
    ++unreported_names_;
    add_to(*name.share, name.size);
    counted[i] = true;
  }
  return counted;
}

bool LinkLedger::named_as_read(std::span<const LinkShare* const> shares,
                               std::vector<LinkedKey> read) const {
  std::vector<LinkedKey> named;
  {
    std::lock_guard lock(mutex_);
    for (const LinkShare* share : shares) {
      for (const LinkedKey& key : share->names) {
        const auto it = records_.find(key);
        named.push_back({key.file, it == records_.end() ? 0 : it->second.facts});
      }
    }
  }
  std::sort(named.begin(), named.end());
  std::sort(read.begin(), read.end());
  return named == read;
}

std::vector<LinkLedger::Records::iterator> LinkLedger::take_out(
    std::span<LinkShare* const> leaving) {
  std::vector<LinkedKey> keys;
  for (LinkShare* share : leaving) {
    keys.insert(keys.end(), share->names.begin(), share->names.end());
    // A file of unknown link count that a leaving node counted: forgotten
    // with it, and counted again where a walk meets it next. Only the share
    // that set its bit counts it, so it is cleared once.
    for (const LinkShare::Unreported& file : share->unreported) {
      if (clear(file.key)) --unreported_names_;
    }
    // The shares stay with their nodes for readers that still hold them; the
    // names are of no use any more.
    std::vector<LinkedKey>().swap(share->names);
    std::vector<LinkShare::Unreported>().swap(share->unreported);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Records::iterator> touched;
  touched.reserve(keys.size());
  for (const LinkedKey& key : keys) {
    if (auto it = records_.find(key); it != records_.end()) touched.push_back(it);
  }
  return touched;
}

std::shared_ptr<LinkShare> LinkLedger::counter_of(const Record& record) {
  for (const auto& h : record.holders) {
    if (h.get() == record.counter) return h;
  }
  return nullptr;
}

LinkShare* LinkLedger::lowest_holder(const Record& record) {
  LinkShare* lowest = nullptr;
  for (const auto& h : record.holders) {
    if (lowest == nullptr || h->folder_inode < lowest->folder_inode) lowest = h.get();
  }
  return lowest;
}

void LinkLedger::leave(std::span<LinkShare* const> leaving) {
  if (leaving.empty()) return;
  std::lock_guard lock(mutex_);
  leave_locked(leaving);
}

void LinkLedger::leave_locked(std::span<LinkShare* const> leaving) {
  const std::unordered_set<const LinkShare*> gone(leaving.begin(), leaving.end());
  for (Records::iterator it : take_out(leaving)) {
    Record& record = it->second;
    const std::shared_ptr<LinkShare> old = counter_of(record);
    std::erase_if(record.holders, [&](const auto& h) { return gone.contains(h.get()); });
    if (record.facts != 0) has_room({it->first.file, record.facts}, record.order);
    if (watch_) [[unlikely]] {
      if (record.holders.empty()) {
        watch_->inside_only.insert(it->first.file);
      } else {
        watch_->shared.insert(it->first);
      }
    }
    if (!gone.contains(old.get())) continue;
    count_again(it, old.get());
  }
}

void LinkLedger::leave_for_rescan(std::span<LinkShare* const> leaving) {
  std::lock_guard lock(mutex_);
  watch_.emplace();
  leave_locked(leaving);
}

bool LinkLedger::rescan_settled() {
  std::lock_guard lock(mutex_);
  if (!watch_) return true;
  const RescanWatch watch = std::move(*watch_);
  watch_.reset();
  if (!watch.shared.empty()) return false;
  return std::all_of(watch.added.begin(), watch.added.end(), [&](const auto& added) {
    const auto& [key, link_count] = added;
    if (watch.inside_only.contains(key.file)) return true;
    const auto it = records_.find(key);
    return it == records_.end() || it->second.holders.size() >= link_count;
  });
}

void LinkLedger::count_again(Records::iterator it, LinkShare* old) {
  Record& record = it->second;
  LinkShare* next = lowest_holder(record);
  if (next == nullptr) {
    // No name of it is left in the tree: its bytes leave with the nodes.
    records_.erase(it);
    return;
  }
  add_to(*next, record.size);
  record.counter = next;
  if (old != nullptr) take_from(*old, record.size);
}

std::vector<LinkLedger::Named> LinkLedger::named(const LinkShare& share) const {
  std::vector<Named> out;
  std::lock_guard lock(mutex_);
  std::vector<LinkedKey> keys = share.names;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  out.reserve(keys.size());
  for (const LinkedKey& key : keys) {
    const auto it = records_.find(key);
    if (it == records_.end()) continue;
    out.push_back({key.file, it->second.size, it->second.counter == &share});
  }
  return out;
}

std::vector<LinkShare::Unreported> LinkLedger::unreported(const LinkShare& share) const {
  std::lock_guard lock(mutex_);
  return share.unreported;
}

std::size_t LinkLedger::size() const {
  std::lock_guard lock(mutex_);
  return records_.size() + unreported_names_;
}

}  // namespace tessarine::disk
