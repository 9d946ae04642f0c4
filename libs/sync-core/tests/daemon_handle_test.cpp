#include "tirva/sync/daemon_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tirva/common/thread_annotations.hpp"
#include "tirva/testing/patience.hpp"

namespace tirva::sync {
namespace {

using common::Closed;
using common::Lagged;

SyncEvent state_changed(DaemonStatus status) {
    return {SyncEvent::StateChanged{std::move(status)}};
}

const DaemonStatus kIdle{DaemonStatus::Idle{}};
const DaemonStatus kSyncingDrive{DaemonStatus::Syncing{"drive"}};
const DaemonStatus kPaused{DaemonStatus::Paused{}};

// What the test and a stand-in daemon share: a gate that holds the daemon before it takes
// commands, one that holds a pass in the middle, and what the daemon did.
struct Probe {
    common::Mutex mutex;
    std::condition_variable changed;
    bool taking TIRVA_GUARDED_BY(mutex) = true;     // the daemon may take commands
    bool pass_open TIRVA_GUARDED_BY(mutex) = true;  // a pass may finish
    bool in_pass TIRVA_GUARDED_BY(mutex) = false;
    bool pass_finished TIRVA_GUARDED_BY(mutex) = false;
    std::vector<DaemonCommand> taken TIRVA_GUARDED_BY(mutex);

    void set(bool Probe::*flag, bool value) {
        {
            common::Lock lock(mutex);
            this->*flag = value;
        }
        changed.notify_all();
    }
    // False when the flag is still unset after the test's patience.
    [[nodiscard]] bool wait_for(bool Probe::*flag) {
        common::Lock lock(mutex);
        return changed.wait_for(lock.native(), tirva::testing::kPatience,
                                [&]() TIRVA_REQUIRES(mutex) { return this->*flag; });
    }
};

void set_status(DaemonChannels& ends, DaemonStatus status) {
    if (ends.status->replace(status)) ends.events.send(state_changed(std::move(status)));
}

// A stand-in for the daemon loop: commands one at a time; SyncNow runs a pass (Syncing, held
// at the probe's gate, then Idle); Pause sets Paused; Stop or a closed queue ends it.
std::function<void(DaemonChannels)> stand_in(std::shared_ptr<Probe> probe) {
    return [probe](DaemonChannels ends) {
        if (!probe->wait_for(&Probe::taking)) return;
        while (auto command = ends.commands.receive()) {
            {
                common::Lock lock(probe->mutex);
                probe->taken.push_back(*command);
            }
            if (std::holds_alternative<DaemonCommand::Stop>(command->value)) return;
            if (std::holds_alternative<DaemonCommand::Pause>(command->value)) {
                set_status(ends, kPaused);
            }
            if (std::holds_alternative<DaemonCommand::SyncNow>(command->value)) {
                set_status(ends, kSyncingDrive);
                probe->set(&Probe::in_pass, true);
                if (!probe->wait_for(&Probe::pass_open)) return;
                probe->set(&Probe::pass_finished, true);
                set_status(ends, kIdle);
            }
        }
    };
}

// Everything up to the end of the stream, which a test expects to have ended or to end soon;
// a stream still open after the test's patience ends the list without a Closed.
std::vector<std::variant<SyncEvent, Lagged, Closed>> drain(
    common::BroadcastReceiver<SyncEvent>& receiver) {
    std::vector<std::variant<SyncEvent, Lagged, Closed>> seen;
    const auto deadline = std::chrono::steady_clock::now() + tirva::testing::kPatience;
    for (;;) {
        auto got = receiver.receive_until(deadline);
        if (auto* event = std::get_if<SyncEvent>(&got)) {
            seen.emplace_back(std::move(*event));
        } else if (auto* lagged = std::get_if<Lagged>(&got)) {
            seen.emplace_back(*lagged);
        } else {
            if (std::holds_alternative<Closed>(got)) seen.emplace_back(Closed{});
            return seen;
        }
    }
}

// Stops the daemon; a stop that hangs ends the test process with a message.
void stop_in_time(DaemonHandle& handle) {
    tirva::testing::returns_in_time("stop_daemon", [&] { handle.stop_daemon(); });
}

TEST(StatusCell, ReplaceIgnoresAnEqualStatus) {
    const struct {
        DaemonStatus from;
        DaemonStatus to;
        bool changes;
    } cases[] = {
        {kIdle, kIdle, false},
        {kIdle, kPaused, true},
        {kSyncingDrive, kSyncingDrive, false},
        {kSyncingDrive, {DaemonStatus::Syncing{std::nullopt}}, true},
        {{DaemonStatus::Syncing{std::nullopt}}, {DaemonStatus::Syncing{std::nullopt}}, false},
        {{DaemonStatus::Error{"a"}}, {DaemonStatus::Error{"a"}}, false},
        {{DaemonStatus::Error{"a"}}, {DaemonStatus::Error{"b"}}, true},
        {{DaemonStatus::Offline{}}, {DaemonStatus::AuthRequired{}}, true},
    };
    for (const auto& c : cases) {
        StatusCell cell;
        cell.replace(c.from);
        EXPECT_EQ(cell.replace(c.to), c.changes)
            << c.from.value.index() << "->" << c.to.value.index();
        EXPECT_EQ(cell.load(), c.to);
    }
}

TEST(DaemonHandle, FirstSubscriberSeesEventsSentBeforeItSubscribed) {
    const DaemonStatus failed{DaemonStatus::Error{"cannot open store"}};
    const SyncEvent failure{SyncEvent::Error{std::nullopt, "cannot open store"}};
    // Like a daemon whose store cannot be opened: it reports at once, then waits for Stop.
    std::optional<DaemonHandle> handle = start_daemon_task([&](DaemonChannels ends) {
        set_status(ends, failed);
        ends.events.send(failure);
        while (auto command = ends.commands.receive()) {
            if (std::holds_alternative<DaemonCommand::Stop>(command->value)) return;
        }
    });
    auto first = handle->subscribe();
    EXPECT_EQ(std::get<SyncEvent>(first.receive()), state_changed(failed));
    EXPECT_EQ(std::get<SyncEvent>(first.receive()), failure);
    EXPECT_EQ(handle->status_snapshot(), failed);

    auto second = handle->subscribe();
    handle->stop_daemon();
    EXPECT_EQ(handle->status_snapshot(), failed);  // ending changes nothing
    handle.reset();
    EXPECT_EQ(drain(second), (std::vector<std::variant<SyncEvent, Lagged, Closed>>{Closed{}}));
}

TEST(DaemonHandle, PassIsSeenAsSyncingAndLateSubscribersMissItsStart) {
    auto probe = std::make_shared<Probe>();
    probe->set(&Probe::pass_open, false);
    std::optional<DaemonHandle> handle = start_daemon_task(stand_in(probe));
    auto early = handle->subscribe();

    EXPECT_TRUE(handle->sync_now());
    ASSERT_TRUE(probe->wait_for(&Probe::in_pass)) << "the pass never began";
    EXPECT_EQ(handle->status_snapshot(), kSyncingDrive);
    auto late = handle->subscribe();
    probe->set(&Probe::pass_open, true);

    handle->stop_daemon();
    EXPECT_EQ(handle->status_snapshot(), kIdle);
    handle.reset();
    using Seen = std::vector<std::variant<SyncEvent, Lagged, Closed>>;
    EXPECT_EQ(drain(early), (Seen{state_changed(kSyncingDrive), state_changed(kIdle), Closed{}}));
    EXPECT_EQ(drain(late), (Seen{state_changed(kIdle), Closed{}}));
}

TEST(DaemonHandle, PauseTwiceAnnouncesOnce) {
    std::optional<DaemonHandle> handle = start_daemon_task(stand_in(std::make_shared<Probe>()));
    auto events = handle->subscribe();
    handle->pause();
    handle->pause();
    handle->stop_daemon();
    EXPECT_EQ(handle->status_snapshot(), kPaused);
    handle.reset();
    EXPECT_EQ(drain(events), (std::vector<std::variant<SyncEvent, Lagged, Closed>>{
                                 state_changed(kPaused), Closed{}}));
}

TEST(DaemonHandle, QueueKeepsOrderAndHolds32Commands) {
    auto probe = std::make_shared<Probe>();
    probe->set(&Probe::taking, false);
    DaemonHandle handle = start_daemon_task(stand_in(probe));

    std::vector<DaemonCommand> expected;
    for (int i = 0; i < 32; ++i) {
        const std::string root = "/r" + std::to_string(i);
        ASSERT_TRUE(handle.set_root(root));
        expected.push_back({DaemonCommand::SetRoot{root}});
    }
    // All 32 went in while the daemon took nothing; the 33rd goes in once it takes one.
    std::thread sender([&] { EXPECT_TRUE(handle.resume()); });
    probe->set(&Probe::taking, true);
    tirva::testing::returns_in_time("the 33rd send", [&] { sender.join(); });
    expected.push_back({DaemonCommand::Resume{}});
    expected.push_back({DaemonCommand::Stop{}});

    handle.stop_daemon();
    common::Lock lock(probe->mutex);
    EXPECT_EQ(probe->taken, expected);
}

TEST(DaemonHandle, StopWaitsForTheRunningPass) {
    // The pass runs until the Stop command is queued, so stop_daemon is under way while it runs.
    std::atomic<bool> pass_finished = false;
    DaemonHandle handle = start_daemon_task([&](DaemonChannels ends) {
        if (!ends.commands.receive()) return;  // SyncNow starts the pass
        while (auto command = ends.commands.receive()) {
            if (std::holds_alternative<DaemonCommand::Stop>(command->value)) break;
        }
        pass_finished = true;
    });
    ASSERT_TRUE(handle.sync_now());
    stop_in_time(handle);
    EXPECT_TRUE(pass_finished);
}

TEST(DaemonHandle, AnEndedDaemonDropsCommandsAndStopReturns) {
    DaemonHandle handle = start_daemon_task(stand_in(std::make_shared<Probe>()));
    stop_in_time(handle);
    EXPECT_FALSE(handle.sync_now());
    EXPECT_FALSE(handle.pause());
    EXPECT_FALSE(handle.resume());
    EXPECT_FALSE(handle.set_root("/elsewhere"));
    stop_in_time(handle);  // second call: nothing to wait for
}

TEST(DaemonHandle, StopReturnsAfterTheDaemonThrew) {
    DaemonHandle handle =
        start_daemon_task([](DaemonChannels) { throw std::runtime_error("daemon fault"); });
    stop_in_time(handle);
    EXPECT_FALSE(handle.sync_now());
    EXPECT_EQ(handle.status_snapshot(), kIdle);
}

TEST(DaemonHandle, DroppingTheHandleEndsTheDaemon) {
    std::promise<void> ended;
    auto ended_future = ended.get_future();
    {
        DaemonHandle handle = start_daemon_task([&ended](DaemonChannels ends) {
            while (ends.commands.receive()) {
            }
            ended.set_value();
        });
        handle.sync_now();
    }
    EXPECT_TRUE(tirva::testing::ready_in_time(ended_future))
        << "the daemon did not end when its handle was dropped";
}

TEST(DaemonHandle, ReceiverThatNeverReadsKeepsTheNewest256) {
    constexpr int kSent = 300;
    std::optional<DaemonHandle> handle = start_daemon_task([](DaemonChannels ends) {
        for (int i = 0; i < kSent; ++i) {
            ends.events.send({SyncEvent::Activity{"drive", ActivityKind::Synced, std::nullopt,
                                                  std::to_string(i)}});
        }
    });
    auto receiver = handle->subscribe();
    handle->stop_daemon();  // the daemon sent everything without waiting for the receiver
    handle.reset();

    const auto seen = drain(receiver);
    ASSERT_EQ(seen.size(), EVENT_CHANNEL_CAPACITY + 2);
    EXPECT_EQ(std::get<Lagged>(seen.front()).missed, kSent - EVENT_CHANNEL_CAPACITY);
    for (std::size_t i = 0; i < EVENT_CHANNEL_CAPACITY; ++i) {
        const auto& activity =
            std::get<SyncEvent::Activity>(std::get<SyncEvent>(seen[i + 1]).value);
        EXPECT_EQ(activity.detail, std::to_string(kSent - EVENT_CHANNEL_CAPACITY + i));
    }
    EXPECT_TRUE(std::holds_alternative<Closed>(seen.back()));
}

}  // namespace
}  // namespace tirva::sync
