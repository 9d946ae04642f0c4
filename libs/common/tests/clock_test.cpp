/*
 * Checks that the manual clock moves by exactly the amounts given and that the steady clock does
 * not run backwards.
 */
#include "tirva/common/clock.hpp"

#include <gtest/gtest.h>

namespace tirva::common {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ManualClockMovesOnlyWhenAdvanced) {
    ManualClock clock;
    const Clock& as_clock = clock;
    const auto start = as_clock.now();
    EXPECT_EQ(as_clock.now(), start);
    clock.advance(1500ms);
    EXPECT_EQ(as_clock.now() - start, 1500ms);
    clock.advance(0ms);
    EXPECT_EQ(as_clock.now() - start, 1500ms);
}

TEST(Clock, SteadyClockNeverGoesBack) {
    SteadyClock clock;
    const auto first = clock.now();
    // Two readings may be equal, so the comparison allows it.
    EXPECT_GE(clock.now(), first);
}

}  // namespace
}  // namespace tirva::common
