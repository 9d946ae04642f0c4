/*
 * Checks the way from a batch of changed paths to dirty paths and a wake-up: naming paths relative
 * to the root, recognising the engine's own writes by their stamps, and waiting for files to stop
 * changing. The early tests call these steps directly. ForwardTaskTest runs watch_forward_task on
 * a thread and holds the outer ends of its two queues, feeding batches in and receiving wake-ups,
 * while WatchShared carries stamps in and dirty paths out.
 */
#include "watch/forward_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tirva/sync/watch/watch_timings.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;
using tirva::testing::TempDir;

// One millisecond between looks at the files and at most ten rounds, so settling hardly slows the
// tests.
constexpr SettleTimings kQuickSettle{1ms, 10};

// The stamp the engine would leave had it just written this file. The path must exist, and the
// file must stay untouched afterwards, or size and time no longer match.
SelfWriteStamp written_as_now(const std::filesystem::path& path) {
    const auto state = snapshot_path(path);
    return {SelfWriteStamp::Written{state->size, state->mtime_ns}};
}

// The root itself gives an empty string, while a path outside it gives nullopt. Backslashes become
// slashes and a byte that is not valid UTF-8 becomes the replacement character, but Unicode is not
// normalised.
TEST(WatchRelPath, Table) {
    const struct {
        std::string root;
        std::string path;
        std::optional<std::string> rel;
    } cases[] = {
        {"/r/sync", "/r/sync/a/b.txt", "a/b.txt"},
        {"/r/sync", "/r/sync", ""},
        {"/r/sync/", "/r/sync/a", "a"},
        {"/r/sync", "/r/syncx/a", std::nullopt},  // components, not text
        {"/r/sync", "/r", std::nullopt},
        {"/r/sync", "/r/sync/a\\b", "a/b"},
        {"/r/sync", "/r/sync/bad\xff", "bad\xEF\xBF\xBD"},
        {"/r/sync", "/r/sync/e\xCC\x81", "e\xCC\x81"},  // decomposed form kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(watch_rel_path(c.root, c.path), c.rel) << c.root << " " << c.path;
    }
}

class EchoCheckTest : public ::testing::Test {
  protected:
    TempDir temp;
    WatchShared shared;
};

// A batch is an echo only if all its paths lie under the root and agree with their stamps. In the
// "other size" row the time matches and only 99 against 3 bytes differs; in the engine move row a
// single unstamped path spoils two good matches.
TEST_F(EchoCheckTest, EachPathMustMatchItsStamp) {
    const auto kept = temp.write("kept.txt", "12345");
    const auto removed = temp / "removed.txt";
    const auto recreated = temp.write("recreated.txt");
    const auto edited = temp.write("edited.txt", "abc");

    const struct {
        std::string name;
        PathBatch batch;
        std::vector<std::pair<std::string, SelfWriteStamp>> stamps;
        bool echo;
    } cases[] = {
        {"written as stamped", {kept}, {{"kept.txt", written_as_now(kept)}}, true},
        {"removed and absent", {removed}, {{"removed.txt", {SelfWriteStamp::Removed{}}}}, true},
        {"removed but recreated",
         {recreated},
         {{"recreated.txt", {SelfWriteStamp::Removed{}}}},
         false},
        {"other size",
         {edited},
         {{"edited.txt", {SelfWriteStamp::Written{99, snapshot_path(edited)->mtime_ns}}}},
         false},
        {"no stamp", {kept}, {}, false},
        {"engine move plus an unstamped path",
         {removed, kept, edited},
         {{"removed.txt", {SelfWriteStamp::Removed{}}}, {"kept.txt", written_as_now(kept)}},
         false},
        {"outside the root", {temp.path().parent_path() / "elsewhere"}, {}, false},
    };
    for (const auto& c : cases) {
        for (const auto& [rel, stamp] : c.stamps) shared.note_self_write(rel, stamp);
        EXPECT_EQ(is_echo_batch(temp.path(), c.batch, shared), c.echo) << c.name;
        // The check uses up the stamps even when the answer is no. A stamp left behind could later
        // pass off a user's change as the engine's, and would leak into the next row, as the rows
        // share one WatchShared.
        for (const auto& [rel, stamp] : c.stamps) {
            EXPECT_FALSE(shared.take_self_write(rel).has_value()) << c.name << ": " << rel;
        }
    }
}

// A daemon without a watcher keeps no stamp: nothing would ever take it.
TEST(WatchShared, KeepsStampsOnlyWhenWatched) {
    const SelfWriteStamp stamp{SelfWriteStamp::Written{5, 7}};
    for (const bool watched : {true, false}) {
        WatchShared shared(watched);
        shared.note_self_write("a.txt", stamp);
        EXPECT_EQ(shared.take_self_write("a.txt"), watched ? std::optional(stamp) : std::nullopt)
            << watched;
    }
}

// The result is the number of waits made. With two changing rounds, the first two waits each see
// growth and the third sees none, giving 3; with fifteen, the limit of 10 ends it. The absent path
// counts as unchanged throughout.
TEST(SettleBatch, EndsWithTheFirstUnchangedRoundOrAfterTheLastOne) {
    TempDir temp;
    const auto file = temp.write("growing", "");
    const PathBatch batch = {file, temp / "absent"};
    const struct {
        int changing_rounds;  // rounds during whose wait the file grows
        int expected_rounds;
    } cases[] = {{0, 1}, {2, 3}, {10, 10}, {15, 10}};
    for (const auto& c : cases) {
        int waits = 0;
        const auto wait = [&] {
            // The temporary stream closes at the end of the statement, so the four new bytes are
            // on the file before the next look. The size alone then shows the change, however
            // coarse the file times are.
            if (waits++ < c.changing_rounds) std::ofstream(file, std::ios::app) << "more";
        };
        EXPECT_EQ(settle_batch(batch, 10, wait), c.expected_rounds) << c.changing_rounds;
    }
}

// Runs the forward task on its own thread over batches the test feeds in.
class ForwardTaskTest : public ::testing::Test {
  protected:
    // The thread starts in the body, when all members it reaches through this are built. It takes
    // over the batch receiver and the wake-up sender; the fixture keeps the opposite ends.
    ForwardTaskTest() {
        auto [batch_tx, batch_rx] = common::make_bounded_queue<PathBatch>(64);
        auto [wake_tx, wake_rx] = common::make_bounded_queue<WakeUp>(WAKE_CHANNEL_CAPACITY);
        batches.emplace(std::move(batch_tx));
        wakeups.emplace(std::move(wake_rx));
        task = std::thread([this, rx = std::move(batch_rx), tx = std::move(wake_tx)]() mutable {
            watch_forward_task(temp.path(), std::move(rx), shared, std::move(tx), kQuickSettle);
        });
    }
    // Both queue ends go before the join: closing the batch queue ends the task's loop, and
    // dropping the wake-up receiver frees a task stuck on a full queue. A test may have joined the
    // thread itself, hence the check.
    ~ForwardTaskTest() override {
        batches.reset();
        wakeups.reset();
        if (task.joinable()) task.join();
    }

    void feed(PathBatch batch) { batches->send(std::move(batch)); }

    bool wait_for_wakeup() {
        return wakeups->receive_until(std::chrono::steady_clock::now() + 10s).first ==
               common::ReceiveStatus::Value;
    }

    // Collects dirty paths until `rel` is among them.
    void collect_dirty_until(const std::string& rel) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!dirty.contains(rel) && std::chrono::steady_clock::now() < deadline) {
            // take_dirty empties the shared set, so the pieces are gathered here; a path taken in
            // an earlier round would otherwise be lost to the later checks.
            dirty.merge(shared->take_dirty());
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(dirty.contains(rel));
    }

    TempDir temp;
    std::shared_ptr<WatchShared> shared = std::make_shared<WatchShared>();
    std::optional<common::QueueSender<PathBatch>> batches;
    std::optional<common::QueueReceiver<WakeUp>> wakeups;
    DirtyPaths dirty;
    std::thread task;
};

TEST_F(ForwardTaskTest, DownloadAndUserEditInOneBatchMarksBothAndWakesOnce) {
    const auto downloaded = temp.write("downloaded.txt", "from server");
    const auto edited = temp.write("edited.txt", "by the user");
    shared->note_self_write("downloaded.txt", written_as_now(downloaded));

    feed({downloaded, edited, temp.path().parent_path() / "outside"});
    ASSERT_TRUE(wait_for_wakeup());
    // The stamped download is marked too, because the unstamped edit makes the whole batch count
    // as a change; the path outside is left out. Reading straight after the wake-up also requires
    // that paths are marked before it is sent.
    EXPECT_THAT(shared->take_dirty(), UnorderedElementsAre("downloaded.txt", "edited.txt"));
    EXPECT_FALSE(shared->take_self_write("downloaded.txt").has_value());
    EXPECT_FALSE(wakeups->try_receive().has_value());
}

// a.txt never existed, which agrees with its Removed stamp. Batches are handled in order, so
// finding only user.txt at the first wake-up shows that the echo before it marked nothing.
TEST_F(ForwardTaskTest, EchoBatchWakesNobodyAndLaterBatchesStillDo) {
    const auto moved_to = temp.write("b.txt");
    shared->note_self_write("a.txt", {SelfWriteStamp::Removed{}});
    shared->note_self_write("b.txt", written_as_now(moved_to));
    feed({temp / "a.txt", moved_to});
    const auto user_file = temp.write("user.txt");
    feed({user_file});

    ASSERT_TRUE(wait_for_wakeup());
    EXPECT_THAT(shared->take_dirty(), UnorderedElementsAre("user.txt"));
}

// Covers the folder itself, a file in it and a folder of the same name deeper in the tree. No
// stamps are set, so the name alone must keep these paths out.
TEST_F(ForwardTaskTest, TheEnginesOwnFolderWakesNobody) {
    feed({temp / ".zavik-tmp", temp.write(".zavik-tmp/root-marker"),
          temp.write("a/.zavik-tmp/1-0.tmp")});
    const auto user_file = temp.write("user.txt");
    feed({user_file});

    ASSERT_TRUE(wait_for_wakeup());
    EXPECT_THAT(shared->take_dirty(), UnorderedElementsAre("user.txt"));
    EXPECT_FALSE(wakeups->try_receive().has_value());
}

TEST_F(ForwardTaskTest, EveryBatchWakesOnceThroughAFullWakeQueue) {
    for (int i = 0; i < 10; ++i) feed({temp.write("f" + std::to_string(i))});

    // The queue holds eight wake-ups; the task waits for room for the ninth and tenth.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(wait_for_wakeup()) << i;
    collect_dirty_until("f9");
    EXPECT_EQ(dirty.size(), 10u);
    EXPECT_FALSE(wakeups->try_receive().has_value());
}

TEST_F(ForwardTaskTest, DaemonDroppingTheWakeQueueReleasesATaskWaitingToWake) {
    for (int i = 0; i < 10; ++i) feed({temp.write("f" + std::to_string(i))});
    // Paths are marked before their wake-up is sent, so seeing f8 means f0 to f7 have filled the
    // eight places.
    collect_dirty_until("f8");  // the ninth wake-up now waits for room, which never comes

    wakeups.reset();
    // The batch sender is still open, so a closed batch queue cannot be what ends the task.
    task.join();  // returns only because the waiting wake-up fails
    dirty.merge(shared->take_dirty());
    EXPECT_EQ(dirty.size(), 9u);
    EXPECT_FALSE(dirty.contains("f9"));  // the batch behind the held wake-up was not handled
}

// Uses its own queues and thread, since the fixture's task settles in milliseconds. The stop may
// arrive before or during the wait; in both cases the batch must leave no dirty path and no
// wake-up.
TEST_F(ForwardTaskTest, StopCutsASettleWaitShortAndDropsTheBatch) {
    std::stop_source stop;
    auto [batch_tx, batch_rx] = common::make_bounded_queue<PathBatch>(4);
    auto [wake_tx, wake_rx] = common::make_bounded_queue<WakeUp>(WAKE_CHANNEL_CAPACITY);
    std::thread settling([&, rx = std::move(batch_rx), tx = std::move(wake_tx)]() mutable {
        watch_forward_task(temp.path(), std::move(rx), shared, std::move(tx),
                           {.interval = 1h, .max_rounds = 10}, stop.get_token());
    });
    (void)batch_tx.send({temp.write("settling.txt")});
    stop.request_stop();
    // batch_tx is still alive, so only the stop can end the thread.
    settling.join();  // would wait out the hour without the stop
    EXPECT_TRUE(shared->take_dirty().empty());
    EXPECT_FALSE(wake_rx.try_receive().has_value());
}

}  // namespace
}  // namespace tirva::sync
