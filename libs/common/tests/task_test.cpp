/*
 * Exercises the life of a spawned task: its thread name, how an escaping exception travels to the
 * handler and to join(), and what happens when a handle is dropped, overwritten or joined by its
 * own task. Latches hold tasks at a known point so that the outcome does not depend on timing.
 * State that a detached task may touch after the test body has ended is held by shared_ptr and
 * captured by value.
 */
#include "tirva/common/task.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tirva/common/thread_annotations.hpp"
#include "tirva/testing/patience.hpp"

namespace tirva::common {
namespace {

// The buffer fits 15 bytes and the terminating zero, the Linux limit for thread names. It starts
// zeroed, so a failed call yields an empty string.
std::string current_thread_name() {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

TEST(Task, RunsOnANamedThreadAndJoinsCleanly) {
    std::string seen_name;
    // Writes to a local by reference, which is sound because the local is read only after join()
    // has returned.
    auto task = spawn_task("engine-daemon-account-1", [&] { seen_name = current_thread_name(); });
    EXPECT_EQ(task.name(), "engine-daemon-account-1");
    ASSERT_TRUE(task.joinable());
    EXPECT_TRUE(task.join().has_value());
    EXPECT_EQ(seen_name, "engine-daemon-a") << "the name is cut to 15 bytes";
    EXPECT_FALSE(task.joinable());
    EXPECT_EQ(task.join(), std::unexpected("task is not joinable"));
}

struct FaultCase {
    std::function<void()> body;
    std::string text;
};

TEST(Task, EscapingExceptionIsReportedToHandlerAndJoin) {
    const std::vector<FaultCase> cases = {
        {[] { throw std::runtime_error("store is locked"); }, "store is locked"},
        {[] { throw 42; }, "unknown exception"},
    };
    // The reports live for one round, and the handler refers to them, so the task has to be joined
    // before the round ends.
    for (const auto& c : cases) {
        struct Reports {
            Mutex mutex;
            std::vector<std::pair<std::string, std::string>> items TIRVA_GUARDED_BY(mutex);
        } reports;
        auto task = spawn_task("faulty", c.body, [&](std::string_view name, std::string_view what) {
            Lock lock(reports.mutex);
            reports.items.emplace_back(name, what);
        });
        EXPECT_EQ(task.join(), std::unexpected(c.text));
        Lock lock(reports.mutex);
        // One entry exactly: the handler must have run before join() returned, and a second report
        // would fail here too.
        EXPECT_EQ(reports.items,
                  (std::vector<std::pair<std::string, std::string>>{{"faulty", c.text}}));
    }
}

TEST(Task, FaultWithoutHandlerOrWithFailingHandlerStillReachesJoin) {
    auto silent = spawn_task("silent", [] { throw std::runtime_error("boom"); });
    EXPECT_EQ(silent.join(), std::unexpected("boom"));
    // The handler's own exception must not replace the first one: join() still answers "boom", not
    // "handler broke".
    auto failing = spawn_task(
        "failing", [] { throw std::runtime_error("boom"); },
        [](std::string_view, std::string_view) { throw std::logic_error("handler broke"); });
    EXPECT_EQ(failing.join(), std::unexpected("boom"));
}

TEST(Task, DroppingHandleDetachesWithoutWaiting) {
    auto release = std::make_shared<std::latch>(1);
    auto finished = std::make_shared<std::promise<void>>();
    auto finished_future = finished->get_future();
    // The handle is a temporary that dies at the end of the spawn statement. Doing this on another
    // thread keeps a drop that blocks from hanging the test.
    auto dropped = std::async(std::launch::async, [release, finished] {
        spawn_task("detached", [release, finished] {
            release->wait();
            finished->set_value();
        });
    });
    // Measured before the latch opens; afterwards a drop that waits could finish as well and look
    // immediate.
    const bool dropped_at_once = tirva::testing::ready_in_time(dropped);
    release->count_down();  // also frees a drop that waits for the task
    EXPECT_TRUE(dropped_at_once) << "dropping the handle waited for the task";
    EXPECT_TRUE(tirva::testing::ready_in_time(finished_future))
        << "the detached task did not finish";
}

TEST(Task, AssigningOverAHandleDetachesTheOldTask) {
    auto release = std::make_shared<std::latch>(1);
    auto task = spawn_task("first", [release] { release->wait(); });
    // "first" is still blocked on the latch here, so an assignment that waited for it would never
    // return.
    task = spawn_task("second", [] {});
    EXPECT_EQ(task.name(), "second");
    EXPECT_TRUE(task.join().has_value());
    release->count_down();
}

TEST(Task, ATaskJoiningItsOwnHandleIsLetGoInsteadOfEndingTheProcess) {
    auto handle = std::make_shared<TaskHandle>();
    auto started = std::make_shared<std::latch>(1);
    auto outcome = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto outcome_future = outcome->get_future();
    *handle = spawn_task("self-join", [handle, started, outcome] {
        // Holds the task back until the assignment to *handle is complete; without it the task
        // could join a handle that is still empty or being written.
        started->wait();
        outcome->set_value(handle->join());
    });
    started->count_down();
    // Ends the test on a hang, since get() below would block for good.
    ASSERT_TRUE(tirva::testing::ready_in_time(outcome_future)) << "the task's join of itself hangs";
    EXPECT_EQ(outcome_future.get(), std::unexpected("a task cannot wait for itself"));
    EXPECT_FALSE(handle->joinable());
}

}  // namespace
}  // namespace tirva::common
