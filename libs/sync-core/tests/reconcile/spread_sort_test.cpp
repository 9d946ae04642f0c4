#include "reconcile/spread_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace tirva::sync::reconcile {
namespace {

struct Item {
    std::uint64_t key;
    int tie;  // orders items of one key

    bool operator==(const Item&) const = default;
};

bool before(const Item& a, const Item& b) {
    return std::tie(a.key, a.tie) < std::tie(b.key, b.tie);
}

// Lists short and long, keys spread over the whole range or crowded into a few values (many
// items share one part, or one key): the order is the plain sort's.
TEST(SpreadSort, OrdersAsAPlainSort) {
    std::mt19937_64 random(5);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::size_t count;
        std::uint64_t low;
        std::uint64_t span;  // keys in [low, low + span]
    };
    for (const Case& c :
         {Case{0, 0, max}, Case{1, 7, 0}, Case{63, 0, max}, Case{64, 0, max}, Case{5000, 0, max},
          Case{5000, max - 3, 3}, Case{5000, 1000, 40}, Case{5000, 0, 0}}) {
        std::vector<Item> items;
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::uint64_t offset = c.span == max ? random() : random() % (c.span + 1);
            items.push_back({c.low + offset, static_cast<int>(random() % 1000)});
        }
        if (c.span == max && c.count > 2) {
            items[0].key = 0;
            items[1].key = max;
        }
        std::vector<Item> expected = items;
        std::ranges::sort(expected, before);
        spread_sort(
            items, [](const Item& item) { return item.key; }, before);
        EXPECT_EQ(items, expected) << c.count << " items from " << c.low;
    }
}

}  // namespace
}  // namespace tirva::sync::reconcile
