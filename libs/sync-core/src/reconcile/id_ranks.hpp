// The item ids of one plan's trees, each numbered once, so that the planner indexes vectors by
// item instead of hashing id texts. The numbers follow the ids' byte order: sorting items by
// number sorts them by id, and every order derived from ids stays the same.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "flat_index.hpp"
#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

// An id's number: its position among the distinct ids of both trees in byte order.
using IdRank = std::uint32_t;
inline constexpr IdRank kNoRank = std::numeric_limits<IdRank>::max();

// Sorts `items` stably by their numbers, `rank_of(item)`, each below `rank_count`. By counting,
// in O(n + rank_count), unless the items are far fewer than the numbers; the order is the one a
// stable comparison sort gives.
template <typename Item, typename RankOf>
void stable_sort_by_rank(std::vector<Item>& items, std::size_t rank_count, const RankOf& rank_of) {
    // Fewer items than one per this many numbers: comparing touches less memory than counting.
    constexpr std::size_t kRanksPerItem = 16;
    if (items.size() * kRanksPerItem < rank_count) {
        std::ranges::stable_sort(items, {}, rank_of);
        return;
    }
    std::vector<std::size_t> next(rank_count + 1, 0);  // where the next item of a number goes
    for (const Item& item : items) ++next[std::invoke(rank_of, item) + 1];
    std::partial_sum(next.begin(), next.end(), next.begin());
    std::vector<Item> sorted(items.size());
    for (Item& item : items) sorted[next[std::invoke(rank_of, item)]++] = std::move(item);
    items = std::move(sorted);
}

// Views the trees: they must outlive it and stay unchanged meanwhile.
class IdRanks {
  public:
    // A node of one tree with its id's number.
    struct Entry {
        const TreeNode* item;
        IdRank rank;

        const TreeNode& node() const { return *item; }
    };
    using Entries = std::vector<Entry>;

    IdRanks(const ItemTree& local, const ItemTree& remote);
    // Its index views its own ids: it stays where it was made.
    IdRanks(const IdRanks&) = delete;
    IdRanks& operator=(const IdRanks&) = delete;

    // How many distinct ids the trees hold.
    std::size_t size() const { return ids_.size(); }
    // The id's number, or `kNoRank` when neither tree holds it.
    IdRank rank_of(ItemIdKey id) const {
        const IdRank* rank = index_.find(id);
        return rank == nullptr ? kNoRank : *rank;
    }
    // The numbers of `count` ids, `id_at(i)` giving the i-th, as `rank_of` gives them; looked up
    // together, so that the lookups wait on memory together.
    template <typename IdAt>
    std::vector<IdRank> ranks_of(std::size_t count, const IdAt& id_at) const {
        std::vector<IdRank> ranks(count, kNoRank);
        const auto key_at = [&](std::size_t i) { return ItemIdKey(id_at(i)); };
        for_each_prefetched(index_, count, key_at, [&](std::size_t i, std::size_t hash) {
            if (const IdRank* rank = index_.find_hashed(key_at(i), hash)) ranks[i] = *rank;
        });
        return ranks;
    }
    std::string_view id(IdRank rank) const { return ids_[rank]; }
    // The item's node in each tree, or null when that tree lacks it.
    const TreeNode* local_node(IdRank rank) const { return local_nodes_[rank]; }
    const TreeNode* remote_node(IdRank rank) const { return remote_nodes_[rank]; }
    // Each tree's nodes by number, null where it lacks the item.
    const std::vector<const TreeNode*>& local_nodes() const { return local_nodes_; }
    const std::vector<const TreeNode*>& remote_nodes() const { return remote_nodes_; }
    // Each tree's nodes in memory order, so that a walk reads forward (see `PlanTrees`).
    const Entries& local_entries() const { return local_entries_; }
    const Entries& remote_entries() const { return remote_entries_; }

  private:
    // Numbers by id in 8-byte slots (the top half of the id's hash and its number), a quarter
    // of what a slot holding a view of the id takes; a hash match compares with `ids_`.
    class RankIndex {
      public:
        explicit RankIndex(const std::vector<std::string_view>& ids);

        static std::size_t hash_of(ItemIdKey id) { return id.hash(); }
        void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
        const IdRank* find_hashed(std::string_view id, std::size_t hash) const {
            const auto tag = static_cast<std::uint32_t>(hash >> 32);
            for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
                const Slot& slot = slots_[at];
                if (slot.rank == kNoRank) return nullptr;
                if (slot.tag == tag && (*ids_)[slot.rank] == id) return &slot.rank;
            }
        }
        const IdRank* find(ItemIdKey id) const { return find_hashed(id, id.hash()); }

      private:
        struct Slot {
            std::uint32_t tag = 0;
            IdRank rank = kNoRank;  // kNoRank: a free slot
        };
        const std::vector<std::string_view>* ids_;
        std::vector<Slot> slots_;  // a power of two in size, at most half used
        std::size_t mask_ = 0;
    };

    std::string arena_;                  // every id once, in number order
    std::vector<std::string_view> ids_;  // by number, viewing the arena
    RankIndex index_{ids_};
    std::vector<const TreeNode*> local_nodes_;  // by number
    std::vector<const TreeNode*> remote_nodes_;
    Entries local_entries_;
    Entries remote_entries_;
};

}  // namespace tirva::sync::reconcile
