#include "id_ranks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <span>
#include <tuple>

namespace tirva::sync::reconcile {
namespace {

// An id to sort, with its first 16 bytes as two big-endian words: most comparisons end there,
// without reading the id from the node, which may be anywhere in memory.
struct SortKey {
    std::uint64_t head;
    std::uint64_t tail;
    std::uint32_t size;
    std::uint32_t slot;  // the entry it came from: local ones first, then remote ones
};

// Bytes `from` to `from` + 8 of the id as a big-endian word, zeros past its end.
std::uint64_t word_at(std::string_view id, std::size_t from) {
    std::array<unsigned char, 8> bytes{};
    if (from < id.size())
        std::memcpy(bytes.data(), id.data() + from, std::min<std::size_t>(8, id.size() - from));
    const auto word = std::bit_cast<std::uint64_t>(bytes);
    return std::endian::native == std::endian::little ? std::byteswap(word) : word;
}

// Ids compare as bytes, as `std::string` does, and so do their first 16 bytes as unsigned
// words. When those are equal and one id has at most 16 bytes, it is the start of the other.
class IdBefore {
  public:
    explicit IdBefore(const std::vector<std::string_view>& ids) : ids_(&ids) {}

    bool operator()(const SortKey& a, const SortKey& b) const {
        if (a.head != b.head) return a.head < b.head;
        if (a.tail != b.tail) return a.tail < b.tail;
        if (a.size <= 16 || b.size <= 16) return a.size < b.size;
        return (*ids_)[a.slot].substr(16) < (*ids_)[b.slot].substr(16);
    }

  private:
    const std::vector<std::string_view>* ids_;  // by slot
};

// Merges the sorted runs `keys[0, middle)` and `keys[middle, end)`, the first copied to `spare`
// (kept between calls, so that its room is allocated once). Of equal keys, the first run's
// go first.
void merge_runs(std::span<SortKey> keys, std::size_t middle, std::vector<SortKey>& spare,
                const IdBefore& before) {
    spare.assign(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(middle));
    std::size_t left = 0;
    std::size_t right = middle;
    std::size_t out = 0;
    while (left < spare.size() && right < keys.size()) {
        keys[out++] = before(keys[right], spare[left]) ? keys[right++] : spare[left++];
    }
    std::copy(spare.begin() + static_cast<std::ptrdiff_t>(left), spare.end(),
              keys.begin() + static_cast<std::ptrdiff_t>(out));
}

// Sorts `keys`, which hold one tree's ids, by `before`. A tree read from the store comes in id
// order, and one built in another order often holds a few long ascending runs: those are merged
// pairwise, in O(n log r) for r runs and O(n) when already sorted. Many short runs are sorted
// at once instead.
void sort_tree_keys(std::span<SortKey> keys, std::vector<SortKey>& spare, const IdBefore& before) {
    // More runs than one per this many keys: the order is mostly lost.
    constexpr std::size_t kKeysPerRun = 16;
    std::vector<std::size_t> starts;  // of each ascending run, then the end
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k == 0 || before(keys[k], keys[k - 1])) {
            if (starts.size() * kKeysPerRun > keys.size()) {
                std::ranges::sort(keys, before);
                return;
            }
            starts.push_back(k);
        }
    }
    starts.push_back(keys.size());
    while (starts.size() > 2) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i + 1 < starts.size(); i += 2) {
            if (i + 2 < starts.size()) {
                merge_runs(keys.subspan(starts[i], starts[i + 2] - starts[i]),
                           starts[i + 1] - starts[i], spare, before);
            }
            starts[kept++] = starts[i];
        }
        starts[kept++] = starts.back();
        starts.resize(kept);
    }
}

// In the tree's own order, which is memory order, so that a walk reads forward.
IdRanks::Entries entries_of(const ItemTree& tree) {
    IdRanks::Entries entries;
    entries.reserve(tree.size());
    for (const TreeNode& node : tree) entries.push_back({&node, kNoRank});
    return entries;
}

}  // namespace

IdRanks::IdRanks(const ItemTree& local, const ItemTree& remote)
    : local_entries_(entries_of(local)), remote_entries_(entries_of(remote)) {
    std::vector<std::string_view> ids_by_slot;
    ids_by_slot.reserve(local_entries_.size() + remote_entries_.size());
    std::vector<SortKey> keys;
    keys.reserve(ids_by_slot.capacity());
    for (const Entries* entries : {&local_entries_, &remote_entries_}) {
        for (const Entry& entry : *entries) {
            const std::string_view id = entry.item->id;
            keys.push_back({word_at(id, 0), word_at(id, 8), static_cast<std::uint32_t>(id.size()),
                            static_cast<std::uint32_t>(ids_by_slot.size())});
            ids_by_slot.push_back(id);
        }
    }
    const IdBefore id_before(ids_by_slot);
    // Each tree's keys sorted on their own, then merged: equal ids, one from each tree, end up
    // side by side. Room for the longest run a merge copies, at most one tree's keys, is taken
    // once.
    std::vector<SortKey> spare;
    spare.reserve(std::max(local_entries_.size(), remote_entries_.size()));
    sort_tree_keys(std::span(keys).first(local_entries_.size()), spare, id_before);
    sort_tree_keys(std::span(keys).subspan(local_entries_.size()), spare, id_before);
    merge_runs(keys, local_entries_.size(), spare, id_before);

    const auto entry_at = [&](std::uint32_t at) -> Entry& {
        return at < local_entries_.size() ? local_entries_[at]
                                          : remote_entries_[at - local_entries_.size()];
    };
    std::vector<std::size_t> distinct;  // the first key of each id
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k == 0 || id_before(keys[k - 1], keys[k])) {
            distinct.push_back(k);
            bytes += keys[k].size;
        }
        entry_at(keys[k].slot).rank = static_cast<IdRank>(distinct.size() - 1);
    }
    // The ids side by side in number order: a lookup compares with a few megabytes of ids,
    // not with nodes spread over the trees.
    arena_.reserve(bytes);
    for (const std::size_t k : distinct) arena_ += ids_by_slot[keys[k].slot];
    ids_.reserve(distinct.size());
    std::size_t offset = 0;
    for (const std::size_t k : distinct) {
        ids_.emplace_back(arena_.data() + offset, keys[k].size);
        offset += keys[k].size;
    }
    index_ = RankIndex(ids_);
    local_nodes_.assign(ids_.size(), nullptr);
    remote_nodes_.assign(ids_.size(), nullptr);
    for (const Entry& entry : local_entries_) local_nodes_[entry.rank] = &entry.node();
    for (const Entry& entry : remote_entries_) remote_nodes_[entry.rank] = &entry.node();
}

IdRanks::RankIndex::RankIndex(const std::vector<std::string_view>& ids) : ids_(&ids) {
    std::size_t slot_count = 16;
    while (slot_count < 2 * ids.size()) slot_count *= 2;
    slots_.resize(slot_count);
    mask_ = slot_count - 1;
    for (IdRank rank = 0; rank < ids.size(); ++rank) {
        const std::size_t hash = ItemId::hash_text(ids[rank]);
        std::size_t at = hash & mask_;
        while (slots_[at].rank != kNoRank) at = (at + 1) & mask_;
        slots_[at] = Slot{.tag = static_cast<std::uint32_t>(hash >> 32), .rank = rank};
    }
}

}  // namespace tirva::sync::reconcile
