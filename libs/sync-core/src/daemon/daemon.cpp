/*
 * Runs the daemon as a single loop that takes one thing at a time from the ticker, the watcher's
 * wake-ups or the command queue, and acts on it before taking the next. Passes run inside that
 * loop, so a command sent during a pass waits until the pass ends. Commands leave their effect in
 * members such as paused_ and root_, which later turns and passes read. If the store does not
 * open, the loop is never built and the daemon just reports the error and waits to be stopped.
 */
#include "tirva/sync/daemon.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "daemon/daemon_report.hpp"
#include "daemon/run_daemon.hpp"
#include "daemon/sync_pass.hpp"
#include "daemon/ticker.hpp"
#include "tirva/common/ready_signal.hpp"
#include "watch/watcher.hpp"

namespace tirva::sync {
namespace {

using Clock = std::chrono::steady_clock;

// A deadline that has always passed: receive_until with it never blocks.
constexpr Clock::time_point kAlreadyPast{};

// What one turn of the loop took from its three sources.
struct Tick {};
struct WakeQueueClosed {};
struct CommandsGone {};
using Taken = std::variant<Tick, WakeUp, WakeQueueClosed, DaemonCommand, CommandsGone>;

// The error can be dropped because each pass creates the root again and reports a failure then.
void create_root_quietly(const std::filesystem::path& root) {
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
}

// The daemon after its store opened: the loop over ticks, wake-ups and commands.
class DaemonLoop {
  public:
    DaemonLoop(DaemonConfig config, DaemonOptions options, Store store, DaemonChannels& channels,
               DaemonReport& report)
        : config_(std::move(config)),
          options_(std::move(options)),
          store_(std::move(store)),
          commands_(channels.commands),
          report_(report),
          engine_{.client = *config_.client, .store = store_, .trash = options_.trash.get()},
          root_(config_.local_root),
          ticker_(config_.poll_interval, Clock::now()) {
        // Commands already queued need no signal, because next_taken polls every source before it
        // waits.
        commands_.notify_on(ready_);
        // Every round lists the rows; between passes they stay in memory.
        store_.keep_node_rows();
        // The folder has to exist before the watcher starts, as a root that cannot be watched
        // gives no watcher.
        create_root_quietly(root_);
        start_watcher();
        ticker_ = Ticker(config_.poll_interval, Clock::now());  // counts from here
    }

    // Runs until Stop or until every command sender is gone.
    void run() {
        for (;;) {
            // act() only raises these flags; the watcher is dropped or replaced here, after the
            // turn's work is done.
            root_changed_ = false;
            watcher_gone_ = false;
            if (!act(next_taken())) break;
            // A closed queue would be taken again on every rotation; without a watcher,
            // poll_source skips it and ticks still bring passes.
            if (watcher_gone_) watcher_.reset();
            if (root_changed_) {
                // A new root starts no pass by itself: the next tick, wake-up or sync command
                // does.
                create_root_quietly(root_);
                start_watcher();
            }
        }
        watcher_.reset();
    }

  private:
    // The new watcher exists before the old one is dropped.
    void start_watcher() {
        if (!options_.watch) return;
        auto fresh = spawn_watcher(root_, shared_, options_.watch_timings);
        if (fresh) fresh->wakeups().notify_on(ready_);
        // A failed start leaves this empty, so the old root's watch ends too and the daemon goes
        // on with ticks and commands.
        watcher_ = std::move(fresh);
    }

    // Waits until a source is ready and takes one thing from it. The sources are polled in a
    // rotation whose start moves on every turn, so none of them can starve the others.
    Taken next_taken() {
        // With rotation_ at 4 the order is 1, 2, 0: wake-ups, commands, ticker; the next turn
        // starts at 2.
        const auto first = rotation_++;
        for (;;) {
            // Read before polling, so that a source which becomes ready after its own poll still
            // ends the wait below instead of being slept through.
            const auto seen = ready_->generation();
            const auto now = Clock::now();
            for (unsigned i = 0; i < 3; ++i) {
                if (auto taken = poll_source((first + i) % 3, now)) return std::move(*taken);
            }
            // The ticker signals nobody, so its deadline bounds the wait; after any return the
            // sources are simply polled again.
            ready_->wait_until(seen, ticker_.deadline());
        }
    }

    std::optional<Taken> poll_source(unsigned source, Clock::time_point now) {
        switch (source) {
            case 0:
                if (!ticker_.due(now)) return std::nullopt;
                ticker_.take(now);
                return Tick{};
            case 1: {
                if (!watcher_) return std::nullopt;
                auto [status, wake] = watcher_->wakeups().receive_until(kAlreadyPast);
                if (status == common::ReceiveStatus::Timeout) return std::nullopt;
                if (status == common::ReceiveStatus::Closed) return WakeQueueClosed{};
                // The message only says that a pass is due; the changed paths are in shared_.
                return WakeUp{};
            }
            default: {
                auto [status, command] = commands_.receive_until(kAlreadyPast);
                if (status == common::ReceiveStatus::Timeout) return std::nullopt;
                if (status == common::ReceiveStatus::Closed) return CommandsGone{};
                return std::move(*command);
            }
        }
    }

    // False when the loop is to end.
    bool act(Taken taken) {
        if (std::holds_alternative<Tick>(taken) || std::holds_alternative<WakeUp>(taken)) {
            // While paused, the tick or wake-up is used up without a pass, but dirty paths stay in
            // shared_ until a round takes them.
            pass_unless_paused();
        } else if (std::holds_alternative<WakeQueueClosed>(taken)) {
            watcher_gone_ = true;
        } else if (auto* command = std::get_if<DaemonCommand>(&taken)) {
            return act_on(std::move(*command));
        } else {
            return false;  // every command sender is gone
        }
        return true;
    }

    bool act_on(DaemonCommand command) {
        using C = DaemonCommand;
        auto& value = command.value;
        // Ignored while paused and not remembered; Resume runs a pass of its own.
        if (std::holds_alternative<C::SyncNow>(value) ||
            std::holds_alternative<C::Refresh>(value)) {
            pass_unless_paused();
        } else if (std::holds_alternative<C::Pause>(value)) {
            paused_ = true;
            report_.set_status({DaemonStatus::Paused{}});
        } else if (std::holds_alternative<C::Resume>(value)) {
            // Cleared before the pass so that later ticks count again. Subscribers see Idle and
            // then Syncing, and a Resume without a Pause still runs a pass.
            paused_ = false;
            report_.set_status({DaemonStatus::Idle{}});
            run_pass();
        } else if (auto* selected = std::get_if<C::SetWorkspaceSelected>(&value)) {
            select_workspace(*selected);
        } else if (auto* set_root = std::get_if<C::SetRoot>(&value)) {
            // Passes read root_ by reference, and none is running here, so it can be replaced in
            // place. root_chosen_ stays set over failed passes until one opens the root, which
            // lets a folder without the recorded marker be synced anew.
            root_ = std::move(set_root->path);
            root_changed_ = true;
            root_chosen_ = true;
        } else {
            return false;  // Stop
        }
        return true;
    }

    void pass_unless_paused() {
        if (!paused_) run_pass();
    }

    // Blocks the loop until the pass ends. Its outcome arrives through report_, and the pass
    // itself clears root_chosen_.
    void run_pass() {
        sync_pass({.engine = engine_,
                   .root = root_,
                   .root_chosen = root_chosen_,
                   .device_name = config_.device_name,
                   .shared = *shared_,
                   .report = report_,
                   .steps = steps_});
    }

    // Stores the choice and announces it, without starting a pass. A store failure becomes an
    // Error event and leaves the status and the loop as they were.
    void select_workspace(const DaemonCommand::SetWorkspaceSelected& command) {
        const auto stored = store_.set_workspace_selected(command.workspace_id, command.selected);
        if (!stored) {
            report_.send({SyncEvent::Error{command.workspace_id, stored.error().message()}});
            return;
        }
        report_.send({SyncEvent::Activity{
            command.workspace_id,
            command.selected ? ActivityKind::Selected : ActivityKind::Deselected, std::nullopt,
            command.selected ? "workspace selected for sync"
                             : "workspace deselected — local files preserved"}});
    }

    // The order matters: engine_, root_, shared_ and ticker_ are initialized from config_,
    // options_ or store_, which must be declared before them.
    DaemonConfig config_;
    DaemonOptions options_;
    Store store_;
    common::QueueReceiver<DaemonCommand>& commands_;
    DaemonReport& report_;
    SyncEngine engine_;
    const PassSteps steps_;
    std::filesystem::path root_;
    // One object for all watchers, so paths marked dirty before a watcher is replaced still reach
    // the next round.
    std::shared_ptr<WatchShared> shared_ = std::make_shared<WatchShared>(options_.watch);
    std::shared_ptr<common::ReadySignal> ready_ = std::make_shared<common::ReadySignal>();
    std::optional<WatcherHandle> watcher_;
    Ticker ticker_;
    unsigned rotation_ = 0;
    bool paused_ = false;
    bool root_changed_ = false;
    bool root_chosen_ = false;  // by a SetRoot, until a pass has opened the root
    bool watcher_gone_ = false;
};

// The store could not be opened: report it once, then wait for Stop and ignore the rest.
void run_failed(const StoreError& error, DaemonChannels& channels, DaemonReport& report) {
    const auto message = fmt::format("could not open the local sync store: {}", error.message());
    report.set_status({DaemonStatus::Error{message}});
    report.send({SyncEvent::Error{std::nullopt, message}});
    // Ends without Stop too, once every command sender is gone.
    while (auto command = channels.commands.receive()) {
        if (std::holds_alternative<DaemonCommand::Stop>(command->value)) return;
    }
}

}  // namespace

void run_daemon(DaemonConfig config, DaemonOptions options, DaemonChannels channels) {
    DaemonReport report(*channels.status, channels.events);
    auto store = open_store(config.db_path);
    if (!store) {
        run_failed(store.error(), channels, report);
        return;
    }
    // config is moved only now, after open_store has read its path. The loop keeps references to
    // channels and report, which live in this frame until run() returns.
    DaemonLoop(std::move(config), std::move(options), std::move(*store), channels, report).run();
}

DaemonHandle spawn_daemon(DaemonConfig config, DaemonOptions options) {
    // The captures are moved out when the task runs, so it can run only once.
    return start_daemon_task([config = std::move(config),
                              options = std::move(options)](DaemonChannels channels) mutable {
        run_daemon(std::move(config), std::move(options), std::move(channels));
    });
}

}  // namespace tirva::sync
