// A place in one side's folder hierarchy: a parent folder (absent at the root) and a name in
// NFC, so that two names that differ only in their Unicode form name one place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

// A place as views of its parent (null at the root) and of a name not yet in NFC, for looking
// at many places while building few; valid while what it views lives.
struct PlaceView {
    const ItemId* parent;
    std::string_view name;
};

Place make_place(const PlaceView& place);
// Equals `PlaceHash` of `make_place(place)`.
std::size_t hash_of(const PlaceView& place);

// Whether two names are one in NFC.
bool same_name_in_nfc(std::string_view a, std::string_view b);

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
// place. Sorted by hash rather than hashed into a map: one pass over one vector, which stays
// fast however many places there are.
class PlaceGroups {
  public:
    template <typename PlaceAt>
    PlaceGroups(std::size_t count, const PlaceAt& place_at) {
        members_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const Place& place = place_at(i);
            members_.push_back({PlaceHash{}(place), &place, i});
        }
        sort();
    }

    // Calls `visit(place, indexes)`, the indexes in order, for each place held more than once.
    template <typename Visit>
    void for_each_shared(const Visit& visit) const {
        for (std::size_t begin = 0, end = 0; begin < members_.size(); begin = end) {
            end = group_end(begin);
            if (end - begin > 1) visit(*members_[begin].place, indexes(begin, end));
        }
    }

    // For each place held more than once, calls `visit(index)` for every index there but the
    // one with the smallest `id_at(index)` (the first of equal ids): of several items bound for
    // one place, only the smallest id goes.
    template <typename IdAt, typename Visit>
    void for_each_but_smallest(const IdAt& id_at, const Visit& visit) const {
        for_each_shared([&](const Place&, const std::vector<std::size_t>& group) {
            const std::size_t smallest = *std::ranges::min_element(group, {}, id_at);
            for (const std::size_t i : group) {
                if (i != smallest) visit(i);
            }
        });
    }

    // The indexes at `place`, in order.
    std::vector<std::size_t> at(const Place& place) const;

  private:
    struct Member {
        std::size_t hash;
        const Place* place;
        std::size_t index;
    };

    void sort();
    std::size_t group_end(std::size_t begin) const;
    std::vector<std::size_t> indexes(std::size_t begin, std::size_t end) const;

    std::vector<Member> members_;  // by hash, place, index: each group one run
};

}  // namespace tirva::sync::reconcile
