// Values by key in one array probed in turn from the key's hash: a lookup reads one or two
// cache lines, where a node-based map reads a bucket, a node and the key, each anywhere in
// memory. That matters once a plan's items no longer fit in the cache. Keys are views or
// pointers: what they point to must outlive the index. Values stay in place until the index
// grows. A loop over many keys can hash them ahead and have their slots fetched meanwhile
// (`for_each_prefetched`), so that its lookups wait on memory together rather than in turn.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tirva/sync/item_id.hpp"

namespace tirva::sync::reconcile {

template <typename Key, typename Value, typename Hash = std::hash<Key>,
          typename Equal = std::equal_to<Key>>
class FlatIndex {
  public:
    // Room for `count` keys without growing.
    void reserve(std::size_t count) {
        if (2 * count > slots_.size()) rehash(capacity_for(count));
    }

    // The key's value, added as `Value{}` when the index lacks it.
    Value& operator[](const Key& key) { return at_hash(key, hash_of(key)); }
    // The same with the key's `hash_of`.
    Value& at_hash(const Key& key, std::size_t tag) {
        std::size_t at = slots_.empty() ? 0 : probe(key, tag);
        if (slots_.empty() || !slots_[at].used()) {
            if (2 * (count_ + 1) > slots_.size()) {
                rehash(capacity_for(count_ + 1));
                at = probe(key, tag);
            }
            slots_[at] = Slot{.tag = tag, .key = key, .value = {}};
            ++count_;
        }
        return slots_[at].value;
    }

    // The key's value, or null. `key` may be of any type `Hash` takes that compares with keys.
    template <typename Lookup = Key>
    const Value* find(const Lookup& key) const {
        return find_hashed(key, hash_of(key));
    }
    // The same with the key's `hash_of`.
    const Value* find_hashed(const Key& key, std::size_t tag) const {
        if (count_ == 0) return nullptr;
        const Slot& slot = slots_[probe(key, tag)];
        return slot.used() ? &slot.value : nullptr;
    }

    // The hash a lookup of the key starts from, with the top bit set, so that a free slot is one
    // whose tag is zero.
    template <typename Lookup = Key>
    static std::size_t hash_of(const Lookup& key) {
        return Hash{}(key) | (std::size_t{1} << (8 * sizeof(std::size_t) - 1));
    }
    // Has the first slot a lookup with this hash reads fetched into the cache, without waiting.
    void prefetch(std::size_t tag) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[tag & (slots_.size() - 1)]);
    }

    template <typename Lookup = Key>
    bool contains(const Lookup& key) const {
        return find(key) != nullptr;
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

  private:
    struct Slot {
        std::size_t tag = 0;
        Key key{};
        Value value{};

        bool used() const { return tag != 0; }
    };

    // A power of two at least twice `count`, so that probes stay short.
    static std::size_t capacity_for(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        return capacity;
    }

    // The key's slot, or the free slot where it would go.
    std::size_t probe(const Key& key, std::size_t tag) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (!slot.used() || (slot.tag == tag && Equal{}(slot.key, key))) return at;
        }
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
        for (Slot& slot : old) {
            if (slot.used()) slots_[probe(slot.key, slot.tag)] = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Calls `visit(i, ask(i))` for every i below `count` in turn, `ask(i)` having run a few items
// before: `ask` hashes the item's keys and has their slots fetched, and gives the hashes.
template <typename Ask, typename Visit>
void for_each_asked_ahead(std::size_t count, const Ask& ask, const Visit& visit) {
    constexpr std::size_t kAhead = 8;
    std::array<std::invoke_result_t<Ask, std::size_t>, kAhead> asked{};
    for (std::size_t i = 0; i < std::min(count, kAhead); ++i) asked[i] = ask(i);
    for (std::size_t i = 0; i < count; ++i) {
        const auto answer = asked[i % kAhead];
        if (i + kAhead < count) asked[i % kAhead] = ask(i + kAhead);
        visit(i, answer);
    }
}

// As above for one key per item, `key_at(i)`, in `index`: `visit(i, hash)` gets its `hash_of`.
template <typename Index, typename KeyAt, typename Visit>
void for_each_prefetched(const Index& index, std::size_t count, const KeyAt& key_at,
                         const Visit& visit) {
    const auto ask = [&](std::size_t i) {
        const std::size_t hash = Index::hash_of(key_at(i));
        index.prefetch(hash);
        return hash;
    };
    for_each_asked_ahead(count, ask, visit);
}

// Values by item id, viewing ids held elsewhere. An `ItemId` looked up brings its own hash.
template <typename Value>
using IdIndex = FlatIndex<std::string_view, Value, ItemIdHash>;

}  // namespace tirva::sync::reconcile
