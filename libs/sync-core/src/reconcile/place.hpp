// A place in one side's folder hierarchy: a parent folder (absent at the root) and a name in
// NFC, so that two names that differ only in their Unicode form name one place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Hashes and compares places held elsewhere by their value, so that a map keyed by place
// copies none.
struct PlacePointerHash {
    std::size_t operator()(const Place* place) const noexcept { return PlaceHash{}(*place); }
};
struct PlacePointerEqual {
    bool operator()(const Place* a, const Place* b) const noexcept { return *a == *b; }
};

// The indexes 0..count-1 of places held elsewhere (which must outlive it), grouped by equal
// place: each group as its first index, then a link from each index to the next of its group.
class PlaceGroups {
  public:
    static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

    template <typename PlaceAt>
    PlaceGroups(std::size_t count, const PlaceAt& place_at) : next_(count, kEnd) {
        first_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const Place& place = place_at(i);
            const auto [first, inserted] = first_.try_emplace(&place, i);
            if (!inserted) next_[i] = std::exchange(next_[first->second], i);
        }
    }

    // The first index of the group at `place`, or `kEnd`.
    std::size_t first_at(const Place& place) const {
        const auto found = first_.find(&place);
        return found == first_.end() ? kEnd : found->second;
    }
    std::size_t next(std::size_t i) const { return next_[i]; }
    // Each group's place and first index, in no order.
    const auto& groups() const { return first_; }

  private:
    std::unordered_map<const Place*, std::size_t, PlacePointerHash, PlacePointerEqual> first_;
    std::vector<std::size_t> next_;
};

}  // namespace tirva::sync::reconcile
