// Status, pause, resume, sync now, choice of the sync folder and opening it. None of these
// starts or stops the engine; they only read its status or queue a command, waiting at most for
// room in its queue, never for the daemon to act.
#include <variant>

#include "commands.hpp"
#include "event_forwarding.hpp"
#include "sync_folder.hpp"
#include "tirva/common/try.hpp"
#include "tray_actions.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kEngineNotRunning =
    "engine not running — call drive_login or drive_start first";

// Queues one command on the running engine, holding `engine` until it is queued. A daemon that
// has ended drops the command without a report.
template <typename Send>
[[nodiscard]] shell::CallResult queue_on_engine(const DriveState& state, Send send) {
    auto engine = state.engine.lock();
    if (!*engine) return std::unexpected(std::string(kEngineNotRunning));
    (void)send(**engine);
    return nullptr;
}

}  // namespace

shell::CallResult drive_status(DriveState state) {
    std::optional<sync::DaemonStatus> status;
    {
        auto engine = state.engine.lock();
        if (*engine) status = (*engine)->status_snapshot();
    }
    return drive_status_json(status.value_or(sync::DaemonStatus{}), status.has_value());
}

shell::CallResult drive_pause(DriveState state) {
    return queue_on_engine(state, [](sync::DaemonHandle& daemon) { return daemon.pause(); });
}

shell::CallResult drive_resume(DriveState state) {
    return queue_on_engine(state, [](sync::DaemonHandle& daemon) { return daemon.resume(); });
}

shell::CallResult drive_sync_now(DriveState state) {
    return queue_on_engine(state, [](sync::DaemonHandle& daemon) { return daemon.sync_now(); });
}

shell::CallResult drive_choose_root(DriveState state, std::string path) {
    const auto folder = TIRVA_TRY(absolute_sync_folder(path));
    *state.root.lock() = folder;
    {
        auto engine = state.engine.lock();
        if (*engine) (void)(*engine)->set_root(folder);
    }
    return nullptr;
}

shell::CallResult drive_open_folder(const AppPtr& app) {
    TIRVA_TRY(open_sync_root(*app));
    return nullptr;
}

}  // namespace tirva::app
