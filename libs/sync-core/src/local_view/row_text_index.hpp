// Rows numbered by their place in a list, indexed by one text of theirs (a path or a file
// identity) in one flat table: open addressing with linear probing, never more than half full.
// The local view looks up every scanned path and file identity of a round; a table of nodes
// would cost an allocation and several cache misses per key.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

namespace tirva::sync {

// `KeyOf(row)` gives the key of row number `row`; the text must outlive the index.
template <class KeyOf>
class RowTextIndex {
  public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    RowTextIndex(std::size_t rows, KeyOf key_of)
        : key_of_(std::move(key_of)), slots_(std::bit_ceil(std::max<std::size_t>(2 * rows, 16))) {}

    // Files `row` under its key, in place of the row filed there when `replace`; gives the row
    // that was filed there before, or kNone.
    std::uint32_t insert(std::uint32_t row, bool replace) {
        const std::string_view key = key_of_(row);
        const std::size_t hash = std::hash<std::string_view>{}(key);
        Slot& slot = slots_[position(key, hash)];
        const std::uint32_t before = slot.row;
        if (before == kNone || replace) slot = {tag_of(hash), row};
        return before;
    }

    // The row filed under `key`, or kNone.
    std::uint32_t find(std::string_view key) const {
        return slots_[position(key, std::hash<std::string_view>{}(key))].row;
    }

  private:
    struct Slot {
        std::uint32_t tag = 0;  // high bits of the key's hash, compared before the key
        std::uint32_t row = kNone;
    };

    static std::uint32_t tag_of(std::size_t hash) {
        return static_cast<std::uint32_t>(hash >> (std::numeric_limits<std::size_t>::digits - 32));
    }

    // The slot holding `key`, or the free one where it belongs.
    std::size_t position(std::string_view key, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t tag = tag_of(hash);
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.row == kNone || (slot.tag == tag && key_of_(slot.row) == key)) return at;
        }
    }

    KeyOf key_of_;
    std::vector<Slot> slots_;
};

}  // namespace tirva::sync
