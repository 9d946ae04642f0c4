// The daemon loop with a scripted empty drive and short periods: its ticker, pause and resume,
// the root change, stopping, and a store that cannot be opened.
#include "tirva/sync/daemon.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "daemon/event_log.hpp"
#include "daemon/run_daemon.hpp"
#include "daemon/ticker.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/sync/store/store.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::EventLog;
using testing::is_pass_end;
using testing::is_syncing;
using testing::kIdleEvent;
using testing::kSyncingEvent;
using ::testing::Not;
using ::testing::StartsWith;
using testing::state_event;
using Clock = std::chrono::steady_clock;

const WatchTimings kQuickWatch{
    .debounce_timeout = 20ms, .flush_tick = 5ms, .settle_interval = 5ms, .settle_max_rounds = 3};

// A drive with nothing in it. Each pass reads it once (the snapshot first, then the feed);
// `hold` keeps those reads, and so the pass, waiting until `release`.
class EmptyDrive final : public api::DriveApi {
  public:
    void hold() { set_open(false); }
    void release() { set_open(true); }

    // Waits until `count` reads have begun; false after 15 s.
    bool wait_for_reads(std::size_t count) {
        common::Lock lock(mutex_);
        return changed_.wait_for(lock.native(), 15s, [&]() TIRVA_REQUIRES(mutex_) {
            return read_times_.size() >= count;
        });
    }
    std::vector<Clock::time_point> read_times() {
        common::Lock lock(mutex_);
        return read_times_;
    }

    [[nodiscard]] api::ApiResult<api::SnapshotPage> get_snapshot(
        const std::optional<std::string>&) override {
        read();
        return api::SnapshotPage{};
    }
    [[nodiscard]] api::ApiResult<api::ChangesPage> get_changes(std::uint64_t cursor,
                                                               std::uint32_t) override {
        read();
        return api::ChangesPage{
            .changes = {}, .next_cursor = cursor, .has_more = false, .latest = cursor};
    }
    [[nodiscard]] api::ApiResult<api::StreamedDownload> download_content_to(
        std::string_view, std::optional<api::ByteRange>, api::DownloadSink&) override {
        return refused();
    }
    [[nodiscard]] api::ApiResult<api::UploadEnvelope> upload(const std::optional<std::string>&,
                                                             std::string_view, std::string_view,
                                                             api::Bytes, bool) override {
        return refused();
    }
    [[nodiscard]] api::ApiResult<api::NodeDto> overwrite(std::string_view, std::string_view,
                                                         std::string_view, api::Bytes) override {
        return refused();
    }
    [[nodiscard]] api::ApiResult<api::NodeDto> create_folder(
        std::string_view, const std::optional<std::string>&) override {
        return refused();
    }
    [[nodiscard]] api::ApiResult<api::NodeDto> rename_node(std::string_view,
                                                           std::string_view) override {
        return refused();
    }
    [[nodiscard]] api::ApiResult<api::NodeDto> move_node(
        std::string_view, const std::optional<std::string>&) override {
        return refused();
    }
    [[nodiscard]] api::ApiResult<void> delete_node(std::string_view) override { return refused(); }
    [[nodiscard]] api::ApiResult<api::UploadSession> create_upload_session(
        std::string_view, const std::optional<std::string>&, std::uint64_t,
        const std::optional<std::string>&, bool) override {
        return refused();
    }
    [[nodiscard]] api::ApiResult<std::vector<std::uint32_t>> upload_part(std::string_view,
                                                                         std::uint32_t,
                                                                         api::Bytes) override {
        return refused();
    }
    [[nodiscard]] api::ApiResult<api::UploadEnvelope> complete_upload(std::string_view,
                                                                      std::string_view) override {
        return refused();
    }
    [[nodiscard]] api::ApiResult<void> abort_upload(std::string_view) override { return refused(); }

  private:
    static std::unexpected<api::ApiError> refused() {
        return std::unexpected(api::ApiError::terminal("the empty drive takes no changes"));
    }
    void set_open(bool open) {
        {
            common::Lock lock(mutex_);
            open_ = open;
        }
        changed_.notify_all();
    }
    void read() {
        common::Lock lock(mutex_);
        read_times_.push_back(Clock::now());
        changed_.notify_all();
        changed_.wait(lock.native(), [&]() TIRVA_REQUIRES(mutex_) { return open_; });
    }

    common::Mutex mutex_;
    std::condition_variable changed_;
    bool open_ TIRVA_GUARDED_BY(mutex_) = true;
    std::vector<Clock::time_point> read_times_ TIRVA_GUARDED_BY(mutex_);
};

TEST(Ticker, FirstTickOnePeriodAfterStartAndALateTickRestartsTheSchedule) {
    const Clock::time_point start{1h};
    Ticker ticker(100ms, start);
    EXPECT_FALSE(ticker.due(start + 99ms));
    EXPECT_TRUE(ticker.due(start + 100ms));
    ticker.take(start + 750ms);  // seven periods late: one tick, then a full period
    EXPECT_FALSE(ticker.due(start + 849ms));
    EXPECT_EQ(ticker.deadline(), start + 850ms);

    EXPECT_EQ(Ticker(0ns, start).deadline(), start + 1s) << "zero counts as one second";
    EXPECT_EQ(Ticker(std::chrono::nanoseconds::max(), start).deadline(), Clock::time_point::max());
}

class DaemonTest : public ::testing::Test {
  protected:
    DaemonConfig config(std::chrono::nanoseconds poll = 1h) {
        return DaemonConfig{.client = drive,
                            .local_root = root,
                            .db_path = temp / "sync.db",
                            .device_name = "laptop",
                            .poll_interval = poll};
    }
    DaemonHandle spawn(DaemonConfig with) {
        return spawn_daemon(std::move(with), {.watch_timings = kQuickWatch, .trash = nullptr});
    }

    tirva::testing::TempDir temp;
    std::filesystem::path root = temp / "root";
    std::shared_ptr<EmptyDrive> drive = std::make_shared<EmptyDrive>();
};

// The daemon loop on channels of the test's own, to send commands the handle does not offer.
// However the test ends, the loop is stopped before its thread is joined.
class LoopOnOwnChannels {
  public:
    explicit LoopOnOwnChannels(DaemonConfig config)
        : loop_([this, config = std::move(config), rx = std::move(queue_.second)] mutable {
              run_daemon(std::move(config), {.watch_timings = kQuickWatch, .trash = nullptr},
                         DaemonChannels{std::move(rx), events_, status_});
          }) {}
    LoopOnOwnChannels(const LoopOnOwnChannels&) = delete;
    LoopOnOwnChannels& operator=(const LoopOnOwnChannels&) = delete;
    ~LoopOnOwnChannels() { send({DaemonCommand::Stop{}}); }

    void send(DaemonCommand command) { (void)queue_.first.send(std::move(command)); }
    // Waits until the loop has ended (after Stop).
    void join() { loop_.join(); }
    EventLog& log() { return log_; }
    DaemonStatus status() const { return status_->load(); }

  private:
    std::pair<common::QueueSender<DaemonCommand>, common::QueueReceiver<DaemonCommand>> queue_ =
        common::make_bounded_queue<DaemonCommand>(COMMAND_CHANNEL_CAPACITY);
    common::BroadcastSender<SyncEvent> events_{EVENT_CHANNEL_CAPACITY};
    EventLog log_{events_.subscribe()};
    std::shared_ptr<StatusCell> status_ = std::make_shared<StatusCell>();
    std::jthread loop_;
};

TEST_F(DaemonTest, TicksComeAPeriodApartAndALongPassIsFollowedByOneLateTick) {
    constexpr auto kPeriod = 200ms;
    drive->hold();
    const auto started = Clock::now();
    auto daemon = spawn(config(kPeriod));
    ASSERT_TRUE(drive->wait_for_reads(1));
    std::this_thread::sleep_for(4 * kPeriod);  // four ticks fall due while the pass waits
    drive->release();
    ASSERT_TRUE(drive->wait_for_reads(3));
    daemon.stop_daemon();

    const auto reads = drive->read_times();
    EXPECT_GE(reads[0] - started, kPeriod) << "the first tick falls one period after the start";
    // The late tick is taken at once; the next comes a period after it, not in a burst. The
    // reads trail the ticks by a pass's start-up, hence the margin.
    EXPECT_GE(reads[2] - reads[1], kPeriod / 2);
}

// A workspace selection (a command the handle does not offer) is announced once the loop has
// taken it, which shows that the loop has taken every command sent before it. Three of them sent
// while a tick is due show that the loop took that tick too (it polls its sources in a rotation, so
// three turns in a row cannot all pass over a due tick).
TEST_F(DaemonTest, PauseDropsTicksWakeUpsAndSyncNowUntilResumeRunsAPass) {
    constexpr auto kPeriod = 20ms;
    LoopOnOwnChannels daemon(config(kPeriod));
    auto& log = daemon.log();
    const auto send = [&](DaemonCommand command) { daemon.send(std::move(command)); };

    send({DaemonCommand::Pause{}});
    ASSERT_FALSE(log.until([](const auto& e) { return e == state_event({DaemonStatus::Paused{}}); })
                     .empty());
    const auto paused_seen = Clock::now();
    const auto reads_before = drive->read_times().size();
    send({DaemonCommand::Pause{}});
    // The watcher's wake-up is not observable; when it comes, it goes the way of a tick.
    temp.write("root/notes.tmp", "wakes the watcher; the scan ignores it");
    send({DaemonCommand::SyncNow{}});
    // A tick falls due a period after the last one taken, which was before `paused_seen` or
    // was itself taken while paused.
    std::this_thread::sleep_until(paused_seen + kPeriod);
    for (const auto* id : {"marker-1", "marker-2", "marker-3"}) {
        send({DaemonCommand::SetWorkspaceSelected{id, true}});
    }
    const auto is_third_marker = [](const SyncEvent& e) {
        const auto* activity = std::get_if<SyncEvent::Activity>(&e.value);
        return activity != nullptr && activity->ws_id == "marker-3";
    };
    const auto while_paused = log.until(is_third_marker);
    ASSERT_EQ(while_paused.size(), 3u) << "only the three selections are announced";
    EXPECT_EQ(drive->read_times().size(), reads_before);
    EXPECT_EQ(daemon.status(), DaemonStatus{DaemonStatus::Paused{}});

    send({DaemonCommand::Resume{}});
    const auto resumed = log.until(is_pass_end);
    ASSERT_GE(resumed.size(), 3u);
    EXPECT_EQ(resumed[0], kIdleEvent);
    EXPECT_EQ(resumed[1], kSyncingEvent);
}

TEST_F(DaemonTest, StopWaitsForTheRunningPassAndForThePassesQueuedBeforeIt) {
    auto daemon = spawn(config());
    EventLog log(daemon.subscribe());
    drive->hold();
    daemon.sync_now();
    ASSERT_TRUE(drive->wait_for_reads(1));
    daemon.sync_now();
    daemon.sync_now();
    auto stopped = std::async(std::launch::async, [&] { daemon.stop_daemon(); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    drive->release();
    stopped.get();

    EXPECT_EQ(drive->read_times().size(), 3u);
    const auto sent = log.sent_so_far();
    EXPECT_EQ(std::ranges::count_if(sent,
                                    [](const auto& e) {
                                        return std::holds_alternative<SyncEvent::WorkspaceSynced>(
                                            e.value);
                                    }),
              3);
    EXPECT_EQ(sent.back(), kIdleEvent);
    daemon.sync_now();  // the daemon has ended: dropped without a word
    daemon.stop_daemon();
    EXPECT_EQ(daemon.status_snapshot(), DaemonStatus{DaemonStatus::Idle{}});
}

TEST_F(DaemonTest, DroppingTheHandleEndsTheDaemon) {
    std::optional<DaemonHandle> daemon = spawn(config());
    EventLog log(daemon->subscribe());
    daemon->sync_now();
    daemon.reset();
    EXPECT_TRUE(log.ends_within(15s)) << "the daemon keeps its sender until it ends";
}

TEST_F(DaemonTest, AStoreThatCannotOpenShowsAnErrorAndWaitsForStop) {
    auto with = config();
    with.db_path = temp / "missing" / "sync.db";
    auto daemon = spawn(with);
    EventLog log(daemon.subscribe());
    daemon.sync_now();
    daemon.resume();
    daemon.stop_daemon();

    const std::string message =
        "could not open the local sync store: sqlite error: unable to "
        "open database file: " +
        with.db_path.string();
    EXPECT_THAT(log.sent_so_far(), ElementsAre(state_event({DaemonStatus::Error{message}}),
                                               SyncEvent{SyncEvent::Error{std::nullopt, message}}));
    EXPECT_EQ(daemon.status_snapshot(), DaemonStatus{DaemonStatus::Error{message}});
    EXPECT_TRUE(drive->read_times().empty());
    EXPECT_FALSE(std::filesystem::exists(root)) << "no watcher and no pass in this state";
}

TEST_F(DaemonTest, SetRootMovesTheWatcherWithoutAPassOfItsOwn) {
    auto daemon = spawn(config());
    EventLog log(daemon.subscribe());
    const auto moved = temp / "elsewhere" / "root";
    daemon.set_root(moved);
    daemon.pause();  // taken after the root change: its event marks that the change is done
    EXPECT_THAT(log.until([](const auto& e) { return e == state_event({DaemonStatus::Paused{}}); }),
                ElementsAre(state_event({DaemonStatus::Paused{}})));
    EXPECT_TRUE(std::filesystem::is_directory(moved));
    daemon.resume();
    ASSERT_FALSE(log.until(is_pass_end).empty());
    log.until([](const auto& e) { return e == kIdleEvent; });

    temp.write("elsewhere/root/new.tmp", "the new root's watcher wakes the daemon");
    EXPECT_THAT(log.until(is_syncing), Contains(kSyncingEvent));
    ASSERT_FALSE(log.until(is_pass_end).empty());

    temp.write("a-file", "a root below a file cannot be made");
    daemon.set_root(temp / "a-file" / "root");
    daemon.sync_now();
    const auto failed =
        log.until([](const auto& e) { return std::holds_alternative<SyncEvent::Error>(e.value); });
    ASSERT_FALSE(failed.empty());
    EXPECT_THAT(std::get<SyncEvent::Error>(failed.back().value).message, StartsWith("io error: "));
    daemon.stop_daemon();
}

// Commands the application never sends, given to the loop on channels of the test's own.
TEST_F(DaemonTest, WorkspaceSelectionIsStoredAndAnnouncedAndRefreshRunsAPass) {
    LoopOnOwnChannels daemon(config());
    daemon.send({DaemonCommand::SetWorkspaceSelected{"drive", false}});
    daemon.send({DaemonCommand::SetWorkspaceSelected{"photos", true}});
    daemon.send({DaemonCommand::Refresh{}});
    daemon.send({DaemonCommand::Stop{}});
    daemon.join();

    const auto sent = daemon.log().sent_so_far();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0],
              (SyncEvent{SyncEvent::Activity{"drive", ActivityKind::Deselected, std::nullopt,
                                             "workspace deselected — local files preserved"}}));
    EXPECT_EQ(sent[1],
              (SyncEvent{SyncEvent::Activity{"photos", ActivityKind::Selected, std::nullopt,
                                             "workspace selected for sync"}}));
    EXPECT_EQ(sent[2], kSyncingEvent);
    auto store = open_store(temp / "sync.db").value();
    EXPECT_FALSE(store.get_workspace("drive").value()->selected);
    EXPECT_TRUE(store.get_workspace("photos").value()->selected);
}

// The inotify instances this process holds open.
std::size_t inotify_instances() {
    std::size_t count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error) == "anon_inode:inotify") ++count;
    }
    return count;
}

TEST_F(DaemonTest, ADaemonAskedNotToWatchStartsNoWatcher) {
    for (const bool watch : {true, false}) {
        SCOPED_TRACE(watch ? "watching" : "not watching");
        const auto before = inotify_instances();
        auto daemon = spawn_daemon(
            config(), {.watch_timings = kQuickWatch, .trash = nullptr, .watch = watch});
        EventLog log(daemon.subscribe());
        daemon.sync_now();  // taken once the loop runs, after the watcher would have started
        ASSERT_FALSE(log.until(is_pass_end).empty());
        EXPECT_EQ(inotify_instances(), before + (watch ? 1u : 0u));
        daemon.stop_daemon();
    }
}

}  // namespace
}  // namespace tirva::sync
