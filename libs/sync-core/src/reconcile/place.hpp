// A place in one side's folder hierarchy: a parent folder (absent at the root) and a name in
// NFC, so that two names that differ only in their Unicode form name one place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

struct Place {
    std::optional<ItemId> parent;
    std::string name;  // NFC

    bool operator==(const Place&) const = default;
};

// The place of `name` (brought to NFC) inside `parent`.
Place make_place(std::optional<ItemId> parent, std::string_view name);

// Where the node sits in its tree.
Place place_of(const TreeNode& node);

struct PlaceHash {
    std::size_t operator()(const Place& place) const noexcept;
};

// Hashes and compares places held elsewhere (in a vector that outlives the map) by their
// value, so that a map keyed by place copies none.
struct PlacePointerHash {
    std::size_t operator()(const Place* place) const noexcept { return PlaceHash{}(*place); }
};
struct PlacePointerEqual {
    bool operator()(const Place* a, const Place* b) const noexcept { return *a == *b; }
};

}  // namespace tirva::sync::reconcile
