#include "id_ranks.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <tuple>

namespace tirva::sync::reconcile {
namespace {

// An id to sort, with its first 16 bytes as two big-endian words: most comparisons end there,
// without reading the id from the node, which may be anywhere in memory.
struct SortKey {
    std::array<std::uint64_t, 2> prefix;
    std::string_view id;
    std::uint32_t slot;  // the entry it came from: local ones first, then remote ones
};

std::array<std::uint64_t, 2> prefix_of(std::string_view id) {
    std::array<std::uint64_t, 2> words{};
    for (std::size_t i = 0; i < id.size() && i < 16; ++i) {
        words[i / 8] |= std::uint64_t{static_cast<unsigned char>(id[i])} << (8 * (7 - i % 8));
    }
    return words;
}

// Ids compare as bytes, as `std::string` does, and so do their prefixes as unsigned words.
// When the prefixes are equal and one id has at most 16 bytes, it is the start of the other.
bool id_before(const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.id.size() <= 16 || b.id.size() <= 16) return a.id.size() < b.id.size();
    return a.id.substr(16) < b.id.substr(16);
}

// In memory order, so that a walk reads forward.
IdRanks::Entries entries_of(const ItemTree& tree) {
    IdRanks::Entries entries;
    entries.reserve(tree.size());
    for (const auto& item : tree) entries.push_back({&item, kNoRank});
    std::ranges::sort(entries, std::less<>{}, &IdRanks::Entry::item);
    return entries;
}

}  // namespace

IdRanks::IdRanks(const ItemTree& local, const ItemTree& remote)
    : local_entries_(entries_of(local)), remote_entries_(entries_of(remote)) {
    std::vector<SortKey> keys;
    keys.reserve(local_entries_.size() + remote_entries_.size());
    std::uint32_t slot = 0;
    for (const Entries* entries : {&local_entries_, &remote_entries_}) {
        for (const Entry& entry : *entries) {
            keys.push_back({prefix_of(entry.item->first), entry.item->first, slot++});
        }
    }
    std::ranges::sort(keys, id_before);

    ids_.reserve(keys.size());
    const auto entry_at = [&](std::uint32_t at) -> Entry& {
        return at < local_entries_.size() ? local_entries_[at]
                                          : remote_entries_[at - local_entries_.size()];
    };
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k == 0 || id_before(keys[k - 1], keys[k])) ids_.push_back(keys[k].id);
        entry_at(keys[k].slot).rank = static_cast<IdRank>(ids_.size() - 1);
    }

    // In memory order, so that the ids are read forward.
    index_.reserve(ids_.size());
    for (const Entries* entries : {&local_entries_, &remote_entries_}) {
        for (const Entry& entry : *entries) index_[entry.item->first] = entry.rank;
    }
    local_nodes_.assign(ids_.size(), nullptr);
    remote_nodes_.assign(ids_.size(), nullptr);
    for (const Entry& entry : local_entries_) local_nodes_[entry.rank] = &entry.node();
    for (const Entry& entry : remote_entries_) remote_nodes_[entry.rank] = &entry.node();
}

}  // namespace tirva::sync::reconcile
