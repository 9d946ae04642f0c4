/*
 * Runs the daemon's body on its own task and gives callers a handle to it. Commands go to the body
 * through a bounded queue; status and events come back through a shared cell and a broadcast. The
 * handle's slots hold the task and the first event receiver, each handed out once under the mutex.
 */
#include "tirva/sync/daemon_handle.hpp"

#include <utility>

namespace tirva::sync {

DaemonStatus StatusCell::load() const {
    common::Lock lock(mutex_);
    return status_;
}

// Compares and stores under one lock; false means the status was already equal.
bool StatusCell::replace(DaemonStatus status) {
    common::Lock lock(mutex_);
    if (status_ == status) return false;
    status_ = std::move(status);
    return true;
}

DaemonHandle::DaemonHandle(common::QueueSender<DaemonCommand> command_tx,
                           common::BroadcastSender<SyncEvent> event_tx,
                           std::shared_ptr<StatusCell> status, std::unique_ptr<Slots> slots)
    : command_tx_(std::move(command_tx)),
      event_tx_(std::move(event_tx)),
      status_(std::move(status)),
      slots_(std::move(slots)) {}

// The queue's send yields a value on failure, so true means the command was queued, not that it
// was carried out.
bool DaemonHandle::send(DaemonCommand command) {
    return !command_tx_.send(std::move(command)).has_value();
}

bool DaemonHandle::sync_now() { return send({DaemonCommand::SyncNow{}}); }

bool DaemonHandle::pause() { return send({DaemonCommand::Pause{}}); }

bool DaemonHandle::resume() { return send({DaemonCommand::Resume{}}); }

bool DaemonHandle::set_root(std::filesystem::path path) {
    return send({DaemonCommand::SetRoot{std::move(path)}});
}

void DaemonHandle::stop_daemon() {
    send({DaemonCommand::Stop{}});
    std::optional<common::TaskHandle> task;
    {
        // Taken out under the lock but joined after it: a second call finds no task and returns at
        // once, even while the first still waits.
        common::Lock lock(slots_->mutex);
        task.swap(slots_->task);
    }
    // How the daemon ended (a fault included) is not the caller's concern.
    if (task) (void)task->join();
}

DaemonStatus DaemonHandle::status_snapshot() const { return status_->load(); }

common::BroadcastReceiver<SyncEvent> DaemonHandle::subscribe() const {
    std::optional<common::BroadcastReceiver<SyncEvent>> first;
    {
        common::Lock lock(slots_->mutex);
        first.swap(slots_->first_receiver);
    }
    // The first caller gets the receiver made before the task was spawned, so it was in place
    // before the body could send anything.
    if (first) return std::move(*first);
    return event_tx_.subscribe();
}

DaemonHandle start_daemon_task(std::move_only_function<void(DaemonChannels)> body) {
    auto [command_tx, command_rx] =
        common::make_bounded_queue<DaemonCommand>(COMMAND_CHANNEL_CAPACITY);
    common::BroadcastSender<SyncEvent> event_tx(EVENT_CHANNEL_CAPACITY);
    auto status = std::make_shared<StatusCell>();
    auto slots = std::make_unique<DaemonHandle::Slots>();
    common::Lock filling(slots->mutex);  // nothing else sees the slots yet
    slots->first_receiver.emplace(event_tx.subscribe());

    // The channels are moved into the body's parameter, so they die with the body even when it
    // throws.
    slots->task.emplace(common::spawn_task(
        "sync-daemon", [channels = DaemonChannels{std::move(command_rx), event_tx, status},
                        body = std::move(body)]() mutable { body(std::move(channels)); }));

    // The slots live on the heap, so the mutex `filling` still holds stays put while their pointer
    // moves into the handle.
    return DaemonHandle(std::move(command_tx), std::move(event_tx), std::move(status),
                        std::move(slots));
}

}  // namespace tirva::sync
