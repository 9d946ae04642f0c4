/*
 * Runs one sync daemon and turns its event stream into a single result for each requested pass.
 * Construction and restart() both go through start(), which spawns a daemon on the same store,
 * root and trash and then subscribes to its events. pass() empties that subscription, asks for a
 * sync and reads events until a success, an error, the end of the stream or the deadline. daemon_
 * and events_ are replaced together, since a receiver belongs to the daemon it was taken from.
 */
#include "model_engine.hpp"

#include <chrono>
#include <variant>

#include "tirva/sync/daemon.hpp"

namespace tirva::model {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kPassTimeout = 60s;
// No tick during a run: passes come from the model's requests and the watcher's wake-ups.
constexpr auto kPollInterval = std::chrono::hours(1);
// The watcher in milliseconds, so that its wake-ups fall between the model's steps.
const sync::WatchTimings kQuickWatch{
    .debounce_timeout = 40ms, .flush_tick = 10ms, .settle_interval = 20ms, .settle_max_rounds = 3};
// A watcher that hands nothing on before the run is over.
const sync::WatchTimings kSilentWatch{.debounce_timeout = std::chrono::hours(1),
                                      .flush_tick = std::chrono::hours(1),
                                      .settle_interval = std::chrono::hours(1),
                                      .settle_max_rounds = 1};

PassResult failed(std::string error) {
    PassResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

// Items are named 1, 2, 3 and so on, so two trashed files of the same name cannot collide. The
// rename overwrites the error of create_directories, so a bin that could not be made shows up as a
// failed rename. A failed rename still uses up its number.
std::expected<void, std::string> BinTrash::move_to_trash(const fs::path& path) {
    std::error_code error;
    fs::create_directories(bin_, error);
    fs::rename(path, bin_ / std::to_string(++items_), error);
    if (error) return std::unexpected(error.message());
    return {};
}

ModelEngine::ModelEngine(std::shared_ptr<api::DriveApi> client, fs::path db, fs::path root,
                         std::shared_ptr<BinTrash> trash, bool watcher_wakes)
    : client_(std::move(client)),
      db_(std::move(db)),
      root_(std::move(root)),
      trash_(std::move(trash)),
      watch_timings_(watcher_wakes ? kQuickWatch : kSilentWatch) {
    start();
}

ModelEngine::~ModelEngine() { daemon_->stop_daemon(); }

void ModelEngine::start() {
    sync::DaemonConfig config{.client = client_,
                              .local_root = root_,
                              .db_path = db_,
                              .device_name = "model",
                              .poll_interval = kPollInterval};
    daemon_.emplace(
        sync::spawn_daemon(std::move(config), {.watch_timings = watch_timings_, .trash = trash_}));
    events_.emplace(daemon_->subscribe());
}

void ModelEngine::restart(bool pass_queued) {
    if (pass_queued) (void)daemon_->sync_now();
    daemon_->stop_daemon();
    // The receiver goes before the handle it came from, and both are gone before start() spawns
    // the next daemon on the same store.
    events_.reset();
    daemon_.reset();
    start();
}

PassResult ModelEngine::pass() {
    return pass([] {});
}

PassResult ModelEngine::pass(const std::function<void()>& meanwhile) {
    // Events of passes that ended before this request say nothing about it.
    while (!std::holds_alternative<common::TimedOut>(
        events_->receive_until(std::chrono::steady_clock::now()))) {
    }
    if (!daemon_->sync_now()) return failed("the daemon has ended");
    meanwhile();
    // Taken after meanwhile() returns, so the time the callback spends does not count against the
    // minute. It is fixed for the whole loop: unrelated events do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + kPassTimeout;
    for (;;) {
        auto received = events_->receive_until(deadline);
        if (std::holds_alternative<common::TimedOut>(received)) {
            return failed("no pass ended within a minute");
        }
        if (std::holds_alternative<common::Closed>(received)) return failed("the daemon ended");
        auto* event = std::get_if<sync::SyncEvent>(&received);
        if (event == nullptr) continue;  // lagged: what it missed cannot be the pass's end
        if (auto* synced = std::get_if<sync::SyncEvent::WorkspaceSynced>(&event->value)) {
            PassResult result;
            result.ok = true;
            result.summary = synced->summary;
            return result;
        }
        if (auto* error = std::get_if<sync::SyncEvent::Error>(&event->value)) {
            return failed(error->message);
        }
    }
}

}  // namespace tirva::model
