// Values by item id in one array probed in turn from the id's hash: a lookup reads one or two
// cache lines, where a node-based map reads a bucket, a node and the key, each anywhere in
// memory. That matters once a plan's items no longer fit in the cache. The ids are views: what
// they view must outlive the index.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace tirva::sync::reconcile {

template <typename Value>
class IdIndex {
  public:
    // Room for `count` ids without growing.
    void reserve(std::size_t count) {
        if (2 * count > slots_.size()) rehash(capacity_for(count));
    }

    // The id's value, added as `Value{}` when the index lacks it.
    Value& operator[](std::string_view id) {
        reserve(count_ + 1);
        const std::size_t hash = std::hash<std::string_view>{}(id);
        Slot& slot = slots_[probe(id, hash)];
        if (!slot.used) {
            slot = Slot{.used = true, .hash = hash, .id = id, .value = {}};
            ++count_;
        }
        return slot.value;
    }

    // The id's value, or null.
    const Value* find(std::string_view id) const {
        if (count_ == 0) return nullptr;
        const Slot& slot = slots_[probe(id, std::hash<std::string_view>{}(id))];
        return slot.used ? &slot.value : nullptr;
    }

    bool contains(std::string_view id) const { return find(id) != nullptr; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

  private:
    struct Slot {
        bool used = false;
        std::size_t hash = 0;
        std::string_view id;
        Value value{};
    };

    // A power of two at least twice `count`, so that probes stay short.
    static std::size_t capacity_for(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        return capacity;
    }

    // The id's slot, or the free slot where it would go.
    std::size_t probe(std::string_view id, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (!slot.used || (slot.hash == hash && slot.id == id)) return at;
        }
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
        for (Slot& slot : old) {
            if (slot.used) slots_[probe(slot.id, slot.hash)] = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace tirva::sync::reconcile
