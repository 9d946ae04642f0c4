// Sorts a long list whose order starts with a number (a hash, an address) in two steps: one
// pass spreads the items into parts by the number's top bits, then each part is sorted on its
// own. A part fits in the cache, where a sort of the whole list reads it from memory at every
// level; the order is the one a plain sort gives.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tirva::sync::reconcile {

// Sorts `items` by `before`, which must order first by `key_of(item)` (a `std::uint64_t`),
// smaller first.
template <typename Item, typename KeyOf, typename Before>
void spread_sort(std::vector<Item>& items, const KeyOf& key_of, const Before& before) {
    // About this many items per part: a part's sort then stays in the cache.
    constexpr std::size_t kPerPart = 32;
    if (items.size() < 2 * kPerPart) {
        std::ranges::sort(items, before);
        return;
    }
    std::uint64_t low = key_of(items.front());
    std::uint64_t high = low;
    for (const Item& item : items) {
        low = std::min(low, key_of(item));
        high = std::max(high, key_of(item));
    }
    const auto part_bits = static_cast<int>(std::bit_width(items.size() / kPerPart));
    const int shift = std::max(0, static_cast<int>(std::bit_width(high - low)) - part_bits);
    const auto part_of = [&](const Item& item) {
        return static_cast<std::size_t>((key_of(item) - low) >> shift);
    };

    std::vector<std::size_t> starts((std::size_t{1} << part_bits) + 1, 0);
    for (const Item& item : items) ++starts[part_of(item) + 1];
    for (std::size_t part = 1; part < starts.size(); ++part) starts[part] += starts[part - 1];
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    std::vector<Item> spread(items.size());
    for (Item& item : items) spread[next[part_of(item)]++] = std::move(item);
    items = std::move(spread);

    for (std::size_t part = 0; part + 1 < starts.size(); ++part) {
        const auto begin = items.begin() + static_cast<std::ptrdiff_t>(starts[part]);
        const auto end = items.begin() + static_cast<std::ptrdiff_t>(starts[part + 1]);
        std::sort(begin, end, before);
    }
}

}  // namespace tirva::sync::reconcile
