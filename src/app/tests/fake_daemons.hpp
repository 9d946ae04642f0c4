// Scripted sync daemons for tests of the application's engine code. Each daemon records the
// configuration it was started with and every command it takes, announces itself with a
// "stateChanged" to "syncing", and answers Pause, Resume and SyncNow with the status a real
// daemon would set. While the test holds the gate closed, a daemon that has taken a command
// takes no other (a pass under way).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "drive_services.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/testing/patience.hpp"

namespace tirva::app::testing {

class FakeDaemons {
  public:
    struct Record {
        sync::DaemonConfig config;
        std::vector<sync::DaemonCommand> commands;  // handled, in order
        std::size_t taken = 0;                      // taken off the queue
        bool ended = false;
    };

    DaemonSpawner spawner() {
        return [shared = shared_](sync::DaemonConfig config) {
            std::size_t index;
            {
                common::Lock lock(shared->mutex);
                index = shared->records.size();
                shared->records.push_back({std::move(config), {}, 0, false});
            }
            return sync::start_daemon_task(
                [shared, index](sync::DaemonChannels channels) { run(*shared, index, channels); });
        };
    }

    // While closed, a daemon that takes a command stays in the pass it starts.
    void close_gate() { set_gate(false); }
    void open_gate() { set_gate(true); }

    std::vector<Record> records() const {
        common::Lock lock(shared_->mutex);
        return shared_->records;
    }
    std::size_t running() const {
        common::Lock lock(shared_->mutex);
        std::size_t count = 0;
        for (const auto& record : shared_->records) count += record.ended ? 0 : 1;
        return count;
    }
    // Waits until daemon `index` has handled `count` commands.
    void wait_for_commands(std::size_t index, std::size_t count) const {
        wait_for(index, [count](const Record& r) { return r.commands.size() >= count; });
    }
    // Waits until daemon `index` has taken `count` commands off its queue.
    void wait_for_taken(std::size_t index, std::size_t count) const {
        wait_for(index, [count](const Record& r) { return r.taken >= count; });
    }

  private:
    // A daemon that does not get there within the test's patience fails the test.
    template <typename Condition>
    void wait_for(std::size_t index, Condition condition) const {
        common::Lock lock(shared_->mutex);
        const bool reached = shared_->changed.wait_for(
            lock.native(), tirva::testing::kPatience, [&]() TIRVA_REQUIRES(shared_->mutex) {
                return shared_->records.size() > index && condition(shared_->records[index]);
            });
        if (!reached) ADD_FAILURE() << "daemon " << index << " did not get there in time";
    }

    struct Shared {
        mutable common::Mutex mutex;
        std::condition_variable changed;
        std::vector<Record> records TIRVA_GUARDED_BY(mutex);
        bool gate_open TIRVA_GUARDED_BY(mutex) = true;
    };

    static void set_status(sync::DaemonChannels& channels, sync::DaemonStatus status) {
        channels.status->replace(status);
        channels.events.send({sync::SyncEvent::StateChanged{std::move(status)}});
    }

    static void run(Shared& shared, std::size_t index, sync::DaemonChannels& channels) {
        using Command = sync::DaemonCommand;
        set_status(channels, {sync::DaemonStatus::Syncing{"drive"}});
        bool paused = false;
        for (;;) {
            auto command = channels.commands.receive();
            const bool stop = !command || std::holds_alternative<Command::Stop>(command->value);
            {
                common::Lock lock(shared.mutex);
                ++shared.records[index].taken;
                shared.changed.notify_all();
                if (!stop)
                    shared.changed.wait(lock.native(), [&]() TIRVA_REQUIRES(shared.mutex) {
                        return shared.gate_open;
                    });
            }
            if (stop) {
                // nothing to apply
            } else if (std::holds_alternative<Command::Pause>(command->value)) {
                paused = true;
                set_status(channels, {sync::DaemonStatus::Paused{}});
            } else if (std::holds_alternative<Command::Resume>(command->value)) {
                paused = false;
                set_status(channels, {sync::DaemonStatus::Idle{}});
            } else if (std::holds_alternative<Command::SyncNow>(command->value) && !paused) {
                set_status(channels, {sync::DaemonStatus::Idle{}});
            }
            {
                common::Lock lock(shared.mutex);
                if (command) shared.records[index].commands.push_back(*command);
                shared.records[index].ended = stop;
            }
            shared.changed.notify_all();
            if (stop) return;
        }
    }

    void set_gate(bool open) {
        {
            common::Lock lock(shared_->mutex);
            shared_->gate_open = open;
        }
        shared_->changed.notify_all();
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tirva::app::testing
