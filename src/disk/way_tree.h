#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "disk/look_way.h"
#include "disk/size_tree.h"

// Folders of the tree by their chains, visited in one walk of the tree.
namespace tessarine::disk {

// Folders of the tree by their chains, and the folders on their way down
// from the top, each once: what a walk of the tree that is to visit only
// them goes through. An item is the caller's, by its index.
class WayTree {
 public:
  struct Place {
    LookChain chain;  // null: the top
    std::vector<std::size_t> below;
    std::vector<std::size_t> items;
  };

  WayTree() : places_(1) {}

  // Puts `item` at the folder at `chain` (null: the top).
  void add(const LookChain& chain, std::size_t item);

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
  // (null: not there).
  std::vector<NodeSlot*> slots_below(const Place& place, NodeSlot* slot) const;

  std::vector<Place> places_;
  std::unordered_map<const void*, std::size_t> index_;  // by LookChain::id
};

}  // namespace tessarine::disk
