#include "watch/watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tirva/testing/temp_dir.hpp"
#include "watch/forward_task.hpp"

namespace tirva::sync {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;
using tirva::testing::TempDir;

const WatchTimings kQuick{
    .debounce_timeout = 20ms, .flush_tick = 5ms, .settle_interval = 2ms, .settle_max_rounds = 10};

bool wait_for_wakeup(common::QueueReceiver<WakeUp>& wakeups) {
    return wakeups.receive_until(std::chrono::steady_clock::now() + 10s).first ==
           common::ReceiveStatus::Value;
}

TEST(Watcher, UserChangeMarksItsPathDirtyAndWakesTheDaemon) {
    TempDir temp;
    temp.mkdir("docs");
    auto shared = std::make_shared<WatchShared>();
    auto watcher = start_watcher(temp.path(), shared, kQuick);
    ASSERT_TRUE(watcher.has_value()) << watcher.error();

    temp.write("docs/report.txt", "draft");
    ASSERT_TRUE(wait_for_wakeup(watcher->wakeups()));
    EXPECT_TRUE(shared->take_dirty().contains("docs/report.txt"));
}

TEST(Watcher, MissingRootGivesNoWatcher) {
    TempDir temp;
    const auto missing = temp / "missing";
    EXPECT_FALSE(start_watcher(missing, std::make_shared<WatchShared>(), kQuick).has_value());
    EXPECT_FALSE(spawn_watcher(missing, std::make_shared<WatchShared>(), kQuick).has_value());
}

TEST(Watcher, DroppingTheHandleEndsBothThreadsBeforeItReturns) {
    TempDir temp;
    auto shared = std::make_shared<WatchShared>();
    // A batch that would settle for an hour: dropping the handle cuts the wait short.
    WatchTimings slow_settle = kQuick;
    slow_settle.settle_interval = 1h;
    auto watcher = spawn_watcher(temp.path(), shared, slow_settle);
    ASSERT_TRUE(watcher.has_value());
    temp.write("settling.txt");
    watcher.reset();
    // The forward task held the other reference to the shared state.
    EXPECT_EQ(shared.use_count(), 1);
}

// The watcher's parts wired as start_watcher wires them, with a tap on the debounced batches
// so that the test knows when the engine's own change has been handed on.
TEST(Watcher, EngineRenameIsAnEchoAndWakesNobody) {
    TempDir temp;
    const auto old_path = temp.write("folder/a.txt", "content");
    auto shared = std::make_shared<WatchShared>();
    auto batches = common::make_bounded_queue<PathBatch>(64);
    auto [tap_tx, tap_rx] = common::make_bounded_queue<PathBatch>(64);
    auto [wake_tx, wake_rx] = common::make_bounded_queue<WakeUp>(WAKE_CHANNEL_CAPACITY);
    auto tap = [batch_tx = std::move(batches.first), tap_tx](DebouncedResult result) mutable {
        if (result) (void)tap_tx.try_send(*result);
        on_debounced_events(batch_tx, std::move(result));
    };
    auto watch = RecursiveWatcher::start(temp.path(), kQuick.debounce_timeout, kQuick.flush_tick,
                                         std::move(tap));
    ASSERT_TRUE(watch.has_value());
    std::thread forward([&, rx = std::move(batches.second), tx = std::move(wake_tx)]() mutable {
        watch_forward_task(temp.path(), std::move(rx), shared, std::move(tx),
                           {kQuick.settle_interval, kQuick.settle_max_rounds});
    });

    // What the executor does for a local move: stamp both paths, then rename.
    const auto new_path = temp / "folder/b.txt";
    shared->note_self_write("folder/a.txt", {SelfWriteStamp::Removed{}});
    const auto before = snapshot_path(old_path);
    shared->note_self_write("folder/b.txt",
                            {SelfWriteStamp::Written{before->size, before->mtime_ns}});
    std::filesystem::rename(old_path, new_path);
    const auto echo = tap_rx.receive_until(std::chrono::steady_clock::now() + 10s).second;
    ASSERT_TRUE(echo.has_value());
    EXPECT_THAT(*echo, UnorderedElementsAre(old_path, new_path));

    // A later change by the user is the first thing that wakes the daemon.
    temp.write("user.txt");
    ASSERT_TRUE(wait_for_wakeup(wake_rx));
    EXPECT_THAT(shared->take_dirty(), UnorderedElementsAre("user.txt"));
    EXPECT_FALSE(shared->take_self_write("folder/a.txt").has_value());
    EXPECT_FALSE(shared->take_self_write("folder/b.txt").has_value());

    watch->reset();  // closes the batch queue, which ends the forward task
    forward.join();
}

}  // namespace
}  // namespace tirva::sync
