/*
 * Drives WorkQueue with jobs that return further tasks, taking the tasks from a numbered binary
 * tree so the full set is known in advance. A queue built with 3 is checked for running the whole
 * tree once and for passing on a job's exception; one built with 0 is checked for the exact order.
 */
#include "scan/work_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "tirva/common/thread_annotations.hpp"

namespace tirva::sync {
namespace {

// Task n brings tasks 2n + 1 and 2n + 2 below `count`: a binary tree of `count` tasks.
std::vector<int> children_below(int n, int count) {
    std::vector<int> more;
    for (const int child : {2 * n + 1, 2 * n + 2}) {
        if (child < count) more.push_back(child);
    }
    return more;
}

TEST(WorkQueue, EveryTaskBroughtByAnotherRunsOnce) {
    constexpr int kCount = 5'000;
    common::Mutex mutex;
    std::vector<int> ran;
    const auto job = [&](int n) {
        {
            // Jobs may overlap, so the lock guards `ran`; it ends before the children are worked
            // out.
            const common::Lock lock(mutex);
            ran.push_back(n);
        }
        return children_below(n, kCount);
    };
    WorkQueue<int, decltype(job)>(3, job).run(0);
    // Completion order varies between runs. After sorting, a lost or repeated task shows as a
    // difference from 0 to 4999.
    std::ranges::sort(ran);
    std::vector<int> all(kCount);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(ran, all);
}

TEST(WorkQueue, OneThreadRunsTheTasksDepthFirstInOrder) {
    std::vector<int> ran;
    const auto job = [&](int n) {
        ran.push_back(n);
        return children_below(n, 15);
    };
    WorkQueue<int, decltype(job)>(0, job).run(0);
    // Task 0 brings 1 and 2, and everything beneath 1 (3, 7, 8, 4, 9, 10) runs before 2 starts.
    EXPECT_THAT(ran, ::testing::ElementsAre(0, 1, 3, 7, 8, 4, 9, 10, 2, 5, 11, 12, 6, 13, 14));
}

TEST(WorkQueue, AFailedTaskStopsTheQueueAndItsErrorIsRaisedAgain) {
    const auto job = [](int n) {
        if (n == 700) throw std::runtime_error("no memory left");
        return children_below(n, 5'000);
    };
    WorkQueue<int, decltype(job)> queue(3, job);
    try {
        queue.run(0);
        ADD_FAILURE() << "the error was not raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no memory left");
    }
}

}  // namespace
}  // namespace tirva::sync
