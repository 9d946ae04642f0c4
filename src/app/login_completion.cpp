#include "login_completion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "drive_services.hpp"
#include "engine_start.hpp"
#include "folder_name.hpp"
#include "sync_folder.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/common/try.hpp"
#include "tirva/drive/accounts.hpp"
#include "tirva/drive/keychain.hpp"

namespace tirva::app {
namespace {

// A folder as compared with the recorded ones: "~/" expanded, links resolved (as far as the
// folder exists), normalised, without a trailing '/'.
std::filesystem::path comparable_folder(const std::filesystem::path& folder) {
    const auto expanded = absolute_sync_folder(folder.native());
    std::error_code ignored;
    auto resolved = std::filesystem::weakly_canonical(expanded ? *expanded : folder, ignored);
    if (resolved.empty()) resolved = folder.lexically_normal();
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved;
}

// Whether one of the two folders is the other or lies inside it.
bool overlapping(const std::filesystem::path& first, const std::filesystem::path& second) {
    const auto [first_end, second_end] = std::ranges::mismatch(first, second);
    return first_end == first.end() || second_end == second.end();
}

// The folders that `accounts.json` records for accounts other than this server's
// organization: syncing one of them, or a folder inside or around one, with this account would
// mix two drives.
class OtherAccountsFolders {
  public:
    OtherAccountsFolders(const std::vector<AccountRecord>& records, std::string_view base_url,
                         std::string_view organization_id) {
        const std::string server = api::trim_trailing_slashes(base_url);
        for (const auto& record : records) {
            if (record.local_root &&
                (record.base_url != server || record.organization_id != organization_id)) {
                folders_.push_back(comparable_folder(*record.local_root));
            }
        }
    }

    bool free(const std::filesystem::path& folder) const {
        const auto wanted = comparable_folder(folder);
        return std::ranges::none_of(folders_, [&](const std::filesystem::path& other) {
            return overlapping(wanted, other);
        });
    }
    std::size_t size() const { return folders_.size(); }

  private:
    std::vector<std::filesystem::path> folders_;
};

std::vector<AccountRecord> recorded_accounts() {
    auto file = accounts_path();
    return file ? read_accounts(*file) : std::vector<AccountRecord>{};
}

// The organization's folder inside the default sync folder: "<name>", else "<name> 2",
// "<name> 3", … , the first that no other account's folder is, holds or lies in. Each other
// folder can take at most one of these names unless it holds the default sync folder itself,
// which no name escapes.
[[nodiscard]] std::expected<std::filesystem::path, std::string> default_account_folder(
    const OtherAccountsFolders& others, const std::string& name) {
    const auto parent = default_sync_root();
    for (std::size_t number = 1; number <= others.size() + 1; ++number) {
        auto folder = parent / (number == 1 ? name : fmt::format("{} {}", name, number));
        if (others.free(folder)) return folder;
    }
    return std::unexpected(fmt::format(
        "no sync folder can be given to this account: {} is inside another account's folder",
        parent.string()));
}

// The first usable of: the folder in the `root` slot, the folder recorded for this server and
// organization, the organization's folder inside the default sync folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> choose_sync_folder(
    const DriveState& state, std::string_view base_url, const api::DeviceTokenResponse& token) {
    const auto root = state.root.lock();
    const OtherAccountsFolders others(recorded_accounts(), base_url, token.organization_id);
    if (*root && others.free(**root)) return **root;
    if (auto recorded = recorded_sync_folder(base_url, token.organization_id)) {
        if (others.free(*recorded)) return std::filesystem::path(*recorded);
    }
    const std::string key = account_key(base_url, token.organization_id);
    return default_account_folder(others, organization_folder_name(token.organization_name, key));
}

}  // namespace

common::Json LoginResponse::to_json() const {
    return {{"deviceId", device_id}, {"organizationId", organization_id}};
}

std::expected<LoginResponse, std::string> complete_login(
    const std::shared_ptr<shell::AppHandle>& app, std::string_view base_url,
    const api::DeviceTokenResponse& token, std::string_view device_name, const DriveState& state) {
    const auto entry = open_server_keychain_entry(drive_services(*app)->secrets, base_url);
    if (!entry) return std::unexpected(entry.error().display());
    if (auto stored = entry->store(token.token); !stored) {
        return std::unexpected(stored.error().display());
    }

    const auto folder = TIRVA_TRY(choose_sync_folder(state, base_url, token));
    TIRVA_TRY(
        start_drive(app, base_url, token.organization_id, folder, std::string(device_name), state));
    return LoginResponse{token.device_id, token.organization_id};
}

}  // namespace tirva::app
