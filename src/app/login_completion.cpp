#include "app/login_completion.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/drive_services.hpp"
#include "app/engine_start.hpp"
#include "app/folder_name.hpp"
#include "app/sync_folder.hpp"
#include "drive/accounts.hpp"
#include "drive/keychain.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/common/try.hpp"

namespace tirva::app {
namespace {

// A folder's text for comparison: normalised, without trailing '/'.
std::string comparable_folder(const std::filesystem::path& folder) {
    std::string text = folder.lexically_normal().generic_string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// Whether `accounts.json` records `folder` as the sync folder of an account other than this
// server's organization: syncing it with this account would mix the two drives.
bool recorded_for_another_account(const std::vector<AccountRecord>& records,
                                  const std::filesystem::path& folder, std::string_view base_url,
                                  std::string_view organization_id) {
    const std::string wanted = comparable_folder(folder);
    const std::string server = api::trim_trailing_slashes(base_url);
    return std::ranges::any_of(records, [&](const AccountRecord& record) {
        return record.local_root && comparable_folder(*record.local_root) == wanted &&
               (record.base_url != server || record.organization_id != organization_id);
    });
}

std::vector<AccountRecord> recorded_accounts() {
    auto file = accounts_path();
    return file ? read_accounts(*file) : std::vector<AccountRecord>{};
}

// The first usable of: the folder in the `root` slot, the folder recorded for this server and
// organization, the organization's folder inside the default sync folder.
std::filesystem::path choose_sync_folder(const DriveState& state, std::string_view base_url,
                                         const api::DeviceTokenResponse& token) {
    const auto root = state.root.lock();
    const auto records = recorded_accounts();
    const auto usable = [&](const std::filesystem::path& folder) {
        return !recorded_for_another_account(records, folder, base_url, token.organization_id);
    };
    if (*root && usable(**root)) return **root;
    if (auto recorded = recorded_sync_folder(base_url, token.organization_id)) {
        if (usable(*recorded)) return *recorded;
    }
    const std::string key = account_key(base_url, token.organization_id);
    return default_sync_root() / organization_folder_name(token.organization_name, key);
}

}  // namespace

common::Json LoginResponse::to_json() const {
    return {{"deviceId", device_id}, {"organizationId", organization_id}};
}

std::expected<LoginResponse, std::string> complete_login(const std::shared_ptr<AppHandle>& app,
                                                         std::string_view base_url,
                                                         const api::DeviceTokenResponse& token,
                                                         std::string_view device_name,
                                                         const DriveState& state) {
    const auto entry = open_server_keychain_entry(drive_services(*app)->secrets, base_url);
    if (!entry) return std::unexpected(entry.error().display());
    if (auto stored = entry->store(token.token); !stored) {
        return std::unexpected(stored.error().display());
    }

    const auto folder = choose_sync_folder(state, base_url, token);
    TIRVA_TRY(
        start_drive(app, base_url, token.organization_id, folder, std::string(device_name), state));
    return LoginResponse{token.device_id, token.organization_id};
}

}  // namespace tirva::app
