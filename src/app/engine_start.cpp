/*
 * Replaces the running sync engine with one for the given account. start_drive first does the
 * steps that can be refused: it opens the keychain entry, resolves the folder and makes the data
 * directory. It then takes lifecycle, lets stop_engine empty the engine and forwarder slots, and
 * fills them again from the new daemon. Events flow from the daemon through the receiver to the
 * forwarder, whose future the next stop waits on.
 */
#include "engine_start.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <utility>

#include "drive_services.hpp"
#include "event_forwarding.hpp"
#include "sync_folder.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/user_dirs.hpp"
#include "tirva/drive/accounts.hpp"

namespace tirva::app {
namespace {

[[nodiscard]] std::expected<void, std::string> create_data_directory(
    const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // A directory that already exists is no error. A refused one reads, on Linux, "Permission
    // denied (os error 13)".
    if (error)
        return std::unexpected(fmt::format("{} (os error {})", error.message(), error.value()));
    return {};
}

}  // namespace

void stop_engine(const DriveState& state) {
    std::optional<sync::DaemonHandle> running;
    std::optional<std::future<void>> forwarding;
    {
        auto engine = state.engine.lock();
        // Leaves the slot empty and frees its lock at the end of the block, so others can read the
        // state while stop_daemon waits.
        running.swap(*engine);
    }
    forwarding.swap(*state.forwarder.lock());
    if (running) running->stop_daemon();
    // Must come before the wait below: the forwarder ends only once the engine has been released,
    // so a handle kept here would block it for good.
    running.reset();
    // The forwarder passes on the engine's last events and then ends: once it has, nothing of
    // this engine can overwrite what the caller shows next in the tray.
    if (forwarding) forwarding->wait();
}

std::string no_stored_credentials(std::string_view base_url) {
    return fmt::format("no stored credentials for {} — call drive_login first", base_url);
}

std::expected<void, std::string> start_drive(const std::shared_ptr<shell::AppHandle>& app,
                                             std::string_view base_url,
                                             std::string_view organization_id,
                                             const std::filesystem::path& folder,
                                             std::string device_name, DriveState state) {
    const auto services = drive_services(*app);
    auto credential = open_server_keychain_entry(services->secrets, base_url);
    if (!credential) return std::unexpected(credential.error().display());
    // Read only to see that a token is there; the entry itself moves into the API client below.
    if (!credential->read()) return std::unexpected(no_stored_credentials(base_url));

    const auto sync_root = TIRVA_TRY(absolute_sync_folder(folder.native()));
    const std::string key = account_key(base_url, organization_id);
    const auto data_dir = common::app_data_dir();
    if (!data_dir) return std::unexpected("could not resolve a user data directory for this OS");
    const auto db_path = *data_dir / key / "sync.db";
    TIRVA_TRY(create_data_directory(db_path.parent_path()));
    save_accounts(base_url, organization_id, sync_root);

    sync::DaemonConfig config{
        .client = std::make_shared<api::ApiClient>(
            base_url, std::make_unique<KeychainEntry>(std::move(*credential))),
        .local_root = sync_root,
        .db_path = db_path,
        .device_name = std::move(device_name),
        .poll_interval = sync::DEFAULT_POLL_INTERVAL,
    };

    // Held until the function returns, so a second start cannot stop or replace this engine before
    // its forwarder is in place.
    auto lifecycle = state.lifecycle.lock();
    stop_engine(state);
    sync::DaemonHandle daemon = services->spawn_daemon(std::move(config));
    // The daemon's first receiver, made before its thread started: no event is missed.
    auto events = daemon.subscribe();
    *state.engine.lock() = std::move(daemon);
    *state.base_url.lock() = std::string(base_url);
    *state.root.lock() = sync_root;
    {
        auto engine = state.engine.lock();
        if (*engine) (void)(*engine)->sync_now();  // an ended daemon drops it
    }
    *state.forwarder.lock() = spawn_event_forwarder(app, std::move(events));
    return {};
}

}  // namespace tirva::app
