// Starts the engine of an account whose token the keychain holds.
#include <fmt/format.h>

#include "commands.hpp"
#include "drive_services.hpp"
#include "engine_start.hpp"
#include "sync_folder.hpp"
#include "tirva/common/try.hpp"
#include "tirva/drive/accounts.hpp"

namespace tirva::app {
namespace {

// Conflict copies made by an engine started here carry this name, whatever device name the
// account signed in with.
constexpr std::string_view kDeviceLabel = "Tirva Desktop";

}  // namespace

shell::CallResult drive_start(const AppPtr& app, DriveState state, std::string base_url,
                              std::optional<std::string> root) {
    const auto services = drive_services(*app);
    const auto credential = open_server_keychain_entry(services->secrets, base_url);
    if (!credential) return std::unexpected(credential.error().display());
    if (!credential->read()) return std::unexpected(no_stored_credentials(base_url));

    const auto file = accounts_path();
    const auto record = file ? find_account(read_accounts(*file), base_url) : std::nullopt;
    if (!record) {
        return std::unexpected(
            fmt::format("no cached organization for {} — call drive_login first", base_url));
    }
    // The folder comes from the same record as the organization, so a folder recorded for
    // another organization is never used.
    std::filesystem::path folder;
    if (root) {
        folder = *root;
    } else if (record->local_root) {
        folder = *record->local_root;
    } else {
        folder = default_sync_root() / account_key(base_url, record->organization_id);
    }
    TIRVA_TRY(start_drive(app, base_url, record->organization_id, folder, std::string(kDeviceLabel),
                          std::move(state)));
    return nullptr;
}

}  // namespace tirva::app
