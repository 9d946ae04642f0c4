/*
 * Runs SmallestFirst side by side with a std::priority_queue ordered as a min-heap and compares
 * the two before every take. Each pattern starts with both empty, mixes pushes and takes for 1000
 * operations, then drains what is left.
 */
#include "reconcile/smallest_first.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace tirva::sync::reconcile {
namespace {

// Numbers pushed in ascending runs, in descending order, at random or repeated, with takes in
// between or all at the end: the numbers come out as a min-heap gives them.
TEST(SmallestFirst, TakesNumbersAsAMinHeapDoes) {
    struct Pattern {
        std::string name;
        std::function<std::size_t(std::size_t step, std::mt19937&)> number;
        int takes_per_ten;  // how many of every ten operations take a number
    };
    // At most 1000 numbers are pushed, so 1000 - s stays at 1 or more and cannot wrap below zero.
    // The restarting runs climb by 7: step 49 gives 343, then step 50 drops back to 1.
    const std::vector<Pattern> patterns = {
        {"ascending, taken at the end", [](std::size_t s, std::mt19937&) { return s; }, 0},
        {"ascending, taken meanwhile", [](std::size_t s, std::mt19937&) { return s; }, 4},
        {"descending", [](std::size_t s, std::mt19937&) { return 1000 - s; }, 3},
        {"ascending runs restarting lower",
         [](std::size_t s, std::mt19937&) { return (s % 50) * 7 + s / 50; }, 5},
        {"mostly ascending, a few lower",
         [](std::size_t s, std::mt19937& random) { return random() % 10 == 0 ? s / 2 : s; }, 4},
        {"at random with repeats",
         [](std::size_t, std::mt19937& random) { return std::size_t{random() % 40}; }, 5},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        std::mt19937 random(7);
        SmallestFirst numbers;
        std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> expected;
        std::size_t pushed = 0;
        for (int op = 0; op < 1000; ++op) {
            // With 4 takes per ten, draws 0 to 3 take and 4 to 9 push. An empty queue turns a take
            // into a push.
            if (static_cast<int>(random() % 10) < pattern.takes_per_ten && !expected.empty()) {
                ASSERT_FALSE(numbers.empty());
                ASSERT_EQ(numbers.top(), expected.top());
                numbers.pop();
                expected.pop();
            } else {
                // Counts pushes, not operations, so takes leave no gaps in the sequence.
                const std::size_t number = pattern.number(pushed++, random);
                numbers.push(number);
                expected.push(number);
            }
        }
        while (!expected.empty()) {
            ASSERT_FALSE(numbers.empty());
            ASSERT_EQ(numbers.top(), expected.top());
            numbers.pop();
            expected.pop();
        }
        // Catches numbers left over after the reference queue has run out.
        EXPECT_TRUE(numbers.empty());
    }
}

}  // namespace
}  // namespace tirva::sync::reconcile
