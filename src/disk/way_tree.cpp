#include "disk/way_tree.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace tessarine::disk {

void WayTree::add(const LookChain& chain, std::size_t item) {
  std::vector<const LookChain*> missing;
  std::size_t at = 0;
  for (const LookChain* c = &chain; *c; c = &c->up()) {
    if (const auto found = index_.find(c->id()); found != index_.end()) {
      at = found->second;
      break;
    }
    missing.push_back(c);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    places_.push_back(Place{**it, {}, {}});
    index_.emplace((*it)->id(), places_.size() - 1);
    places_[at].below.push_back(places_.size() - 1);
    at = places_.size() - 1;
  }
  places_[at].items.push_back(item);
}

// By a table where there are several, so that a folder of many costs no
// more than its children once. Among children of one identity (siblings
// where identities may repeat) the one of the place's name, else the
// first, as the walk would meet it.
std::vector<NodeSlot*> WayTree::slots_below(const Place& place, NodeSlot* slot) const {
  std::vector<NodeSlot*> slots(place.below.size());
  const NodePtr node = slot != nullptr ? slot->load() : nullptr;
  if (!node || slots.empty()) return slots;
  std::unordered_map<FileKey, std::vector<std::pair<NodeSlot*, NodePtr>>, FileKeyHash>
      by_identity;
  const LookStep* only = slots.size() == 1 ? &places_[place.below[0]].chain.step() : nullptr;
  for (const NodeSlot& child : node->children) {
    NodePtr c = child.load();
    if (!is_folder(c)) continue;
    // The slots of a published node change.
    auto* const at = const_cast<NodeSlot*>(&child);
    if (only != nullptr) {
      if (identity_of(*c) != only->identity) continue;
      if (slots[0] == nullptr) slots[0] = at;
      if (c->name == only->name) {
        slots[0] = at;
        return slots;
      }
      continue;
    }
    by_identity[identity_of(*c)].emplace_back(at, std::move(c));
  }
  if (only != nullptr) return slots;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const LookStep& step = places_[place.below[k]].chain.step();
    const auto found = by_identity.find(step.identity);
    if (found == by_identity.end()) continue;
    slots[k] = found->second.front().first;
    for (const auto& [at, c] : found->second) {
      if (c->name == step.name) slots[k] = at;
    }
  }
  return slots;
}

}  // namespace tessarine::disk
