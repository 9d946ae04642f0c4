// Where the user's files live: the home directory and the per-user data directory
// (`$XDG_DATA_HOME` when it is absolute, else `~/.local/share`).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tirva::common {

// `HOME` when set and not empty, else the user database's entry for the current user when
// that is not empty, else nothing.
std::optional<std::filesystem::path> home_dir();

// The per-user data directory from the environment's values; pure, for tests.
std::optional<std::filesystem::path> resolve_user_data_dir(
    std::optional<std::string_view> xdg_data_home,
    const std::optional<std::filesystem::path>& home);

std::optional<std::filesystem::path> user_data_dir();

// The application's data directory, `zavik-drive` in the per-user data directory: it holds
// `accounts.json` and one directory per account.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace tirva::common
