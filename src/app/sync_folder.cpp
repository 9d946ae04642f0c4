/*
 * Resolves the folder an account syncs into, from the home directory, from a given text or from
 * the recorded accounts. Only the given text can fail with a message; the other two answer with a
 * fallback or with nothing.
 */
#include "sync_folder.hpp"

#include <fmt/format.h>

#include <system_error>

#include "tirva/common/user_dirs.hpp"
#include "tirva/drive/accounts.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kNoUserDirectory = "could not resolve a user data directory for this OS";

}  // namespace

std::filesystem::path default_sync_root() {
    if (auto home = common::home_dir()) return *home / "Tirva Drive";
    std::error_code ignored;
    return std::filesystem::absolute(".", ignored) / "Tirva Drive";
}

std::expected<std::filesystem::path, std::string> absolute_sync_folder(std::string_view text) {
    if (text == "~" || text.starts_with("~/")) {
        auto home = common::home_dir();
        if (!home) return std::unexpected(std::string(kNoUserDirectory));
        // Both "~" and "~/" give the home directory itself; "~/Work" gives "Work" inside it. The
        // size test also keeps substr(2) from throwing on "~".
        return text.size() <= 2 ? *home : *home / text.substr(2);
    }
    std::filesystem::path folder(text);
    if (!folder.is_absolute()) {
        return std::unexpected(fmt::format("sync folder must be an absolute path: {}", text));
    }
    return folder;
}

std::optional<std::string> recorded_sync_folder(std::string_view base_url,
                                                std::string_view organization_id) {
    auto file = accounts_path();
    if (!file) return std::nullopt;
    const auto record = find_account(read_accounts(*file), base_url);
    // The lookup goes by server alone, so the organization is compared here.
    if (!record || record->organization_id != organization_id) return std::nullopt;
    return record->local_root;
}

}  // namespace tirva::app
