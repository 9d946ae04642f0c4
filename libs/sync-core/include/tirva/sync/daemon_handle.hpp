// What the application holds of a running sync daemon: the command queue's sending end, the
// event broadcast, the shared status cell and the daemon thread's join handle.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "tirva/common/bounded_queue.hpp"
#include "tirva/common/broadcast.hpp"
#include "tirva/common/task.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/sync/engine_types.hpp"

namespace tirva::sync {

// The daemon's status, written by the daemon and read by the application. The lock is held
// only while the value is copied or replaced.
class StatusCell {
  public:
    DaemonStatus load() const;
    // Stores `status`; false, and nothing changes, when it equals the current status.
    bool replace(DaemonStatus status);

  private:
    mutable common::Mutex mutex_;
    DaemonStatus status_ TIRVA_GUARDED_BY(mutex_);  // starts Idle
};

// The daemon thread's ends of its channels.
struct DaemonChannels {
    common::QueueReceiver<DaemonCommand> commands;
    common::BroadcastSender<SyncEvent> events;
    std::shared_ptr<StatusCell> status;
};

// Not copyable; a moved-from handle may only be destroyed or assigned to. Dropping the handle
// without `stop_daemon` closes the command queue, which ends the daemon; it never waits.
class DaemonHandle {
  public:
    DaemonHandle(const DaemonHandle&) = delete;
    DaemonHandle& operator=(const DaemonHandle&) = delete;
    DaemonHandle(DaemonHandle&&) noexcept = default;
    DaemonHandle& operator=(DaemonHandle&&) noexcept = default;
    ~DaemonHandle() = default;

    // Each enqueues one command, waiting while the queue is full. False when the daemon has
    // ended: the command is dropped.
    bool sync_now();
    bool pause();
    bool resume();
    bool set_root(std::filesystem::path path);

    // Sends Stop (a closed queue is ignored) and waits until the daemon thread has ended,
    // however it ended; a pass that runs finishes first. A second call returns at once.
    void stop_daemon();

    // A copy of the current status; never waits for a pass.
    DaemonStatus status_snapshot() const;

    // A receiver of every event sent after this call. The first call gets the receiver made
    // before the daemon thread started, so it also sees the daemon's earliest events.
    common::BroadcastReceiver<SyncEvent> subscribe() const;

  private:
    friend DaemonHandle start_daemon_task(std::move_only_function<void(DaemonChannels)> body);

    // Held only while a value is taken out.
    struct Slots {
        common::Mutex mutex;
        std::optional<common::TaskHandle> task TIRVA_GUARDED_BY(mutex);
        std::optional<common::BroadcastReceiver<SyncEvent>> first_receiver TIRVA_GUARDED_BY(mutex);
    };

    DaemonHandle(common::QueueSender<DaemonCommand> command_tx,
                 common::BroadcastSender<SyncEvent> event_tx, std::shared_ptr<StatusCell> status,
                 std::unique_ptr<Slots> slots);
    bool send(DaemonCommand command);

    common::QueueSender<DaemonCommand> command_tx_;
    common::BroadcastSender<SyncEvent> event_tx_;  // kept for new subscribers; never sends
    std::shared_ptr<StatusCell> status_;
    std::unique_ptr<Slots> slots_;
};

// Creates a daemon's command queue (COMMAND_CHANNEL_CAPACITY), its event broadcast
// (EVENT_CHANNEL_CAPACITY) with the first subscriber's receiver already in place, and its
// status cell (Idle); then runs `body` with the daemon's ends on a thread of its own.
DaemonHandle start_daemon_task(std::move_only_function<void(DaemonChannels)> body);

}  // namespace tirva::sync
