// Where an account's files are synced: the default folder, the folder recorded for an account,
// and the rule that every sync folder is an absolute path ("~/" standing for the home
// directory), so that a folder never depends on the process's working directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tirva::app {

// "Tirva Drive" in the home directory; without a home directory, in the working directory
// (made absolute).
std::filesystem::path default_sync_root();

// `text` as an absolute folder: "~" and a leading "~/" stand for the home directory; any other
// text must already be absolute. Fails with "sync folder must be an absolute path: <text>", or
// with "could not resolve a user data directory for this OS" for "~" without a home directory.
[[nodiscard]] std::expected<std::filesystem::path, std::string> absolute_sync_folder(
    std::string_view text);

// The folder recorded in `accounts.json` for the server, when its record is of the same
// organization: a folder chosen for one organization is never synced with another's drive.
std::optional<std::string> recorded_sync_folder(std::string_view base_url,
                                                std::string_view organization_id);

}  // namespace tirva::app
