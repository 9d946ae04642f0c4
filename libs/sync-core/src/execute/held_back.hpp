// What the rest of a plan leaves alone once an operation failed for a reason of its own item:
// that item and everything below it, and the places the operation was to leave or take, with
// what lies below or above them. An operation left out for touching them is held back in turn.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "tirva/sync/item_tree.hpp"

namespace tirva::sync {

// The items an operation acts on and the places (paths below the root, NFC) it leaves or takes,
// the item's own path first.
struct OpScope {
    std::vector<ItemId> ids;
    std::vector<std::string> places;
    // A local change that follows the server: left out, the server's change must be read again.
    bool applies_server_change = false;
};

class HeldBack {
  public:
    bool empty() const { return ids_.empty(); }

    // Whether the operation acts on a held item or an item below one (in either tree), or on a
    // place equal to, below or above a held place.
    bool touches(const OpScope& scope, const ItemTree& local_tree,
                 const ItemTree& remote_tree) const;

    void hold(const OpScope& scope);

  private:
    bool at_or_below_held_item(const ItemId& id, const ItemTree& tree) const;

    std::unordered_set<ItemId> ids_;
    std::vector<std::string> places_;
};

}  // namespace tirva::sync
