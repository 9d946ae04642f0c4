/*
 * Drives a Debouncer with invented time points instead of a clock, so the limits are exact and
 * nothing sleeps. Noting a path starts or restarts its wait, and take_due hands over the paths
 * whose wait has ended and forgets them.
 */
#include "watch/debouncer.hpp"

#include <gtest/gtest.h>

namespace tirva::sync {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

TEST(Debouncer, HandsOnAPathOnlyAfterItsOwnQuietPeriod) {
    Debouncer debouncer(100ms);
    const Debouncer::TimePoint t0{};
    debouncer.note("/r/a", t0);
    debouncer.note("/r/b", t0 + 10ms);
    debouncer.note("/r/a", t0 + 50ms);  // a's quiet period starts again

    EXPECT_EQ(debouncer.take_due(t0 + 99ms), Paths{});
    // Due at 10 + 100 = 110 ms, the limit included; /r/a, noted again at 50 ms, follows at 150 ms.
    EXPECT_EQ(debouncer.take_due(t0 + 110ms), Paths{"/r/b"});
    EXPECT_EQ(debouncer.take_due(t0 + 149ms), Paths{});
    EXPECT_EQ(debouncer.take_due(t0 + 150ms), Paths{"/r/a"});
    EXPECT_TRUE(debouncer.empty());
}

TEST(Debouncer, FlushesInFirstSeenOrderAndCountsAPathOnce) {
    Debouncer debouncer(100ms);
    const Debouncer::TimePoint t0{};
    debouncer.note("/r/z", t0);
    debouncer.note("/r/a", t0 + 1ms);
    debouncer.note("/r/z", t0 + 2ms);
    debouncer.note("/r/m", t0 + 3ms);

    // /r/z keeps the place it got at 0 ms, although its second note came after /r/a.
    EXPECT_EQ(debouncer.take_due(t0 + 1s), (Paths{"/r/z", "/r/a", "/r/m"}));
    // A path seen again after its flush starts a new entry.
    debouncer.note("/r/a", t0 + 2s);
    EXPECT_EQ(debouncer.take_due(t0 + 3s), Paths{"/r/a"});
}

}  // namespace
}  // namespace tirva::sync
