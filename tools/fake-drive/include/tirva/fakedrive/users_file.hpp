// The local drive server's accounts as its command line and its users file give them. The file
// keeps passwords out of the process list: one "EMAIL:PASSWORD" a line, in a regular file that
// only its owner may read or write (mode 0600), since it holds passwords.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirva::fakedrive {

// "LEFT:RIGHT" split at the first ':' (the right side may hold more); nullopt when either side
// is empty or there is no ':'.
std::optional<std::pair<std::string, std::string>> split_pair(std::string_view text);

struct UserAccount {
    std::string email;
    std::string password;
    bool operator==(const UserAccount&) const = default;
};

// The accounts the file names, in its order; empty lines are skipped. Refused, with a text that
// names the file, when it is not a regular file (a link, a folder, a FIFO: it is opened without
// following links or waiting), when group or others have any access to it, when a line is not
// EMAIL:PASSWORD, or when it names no account.
[[nodiscard]] std::expected<std::vector<UserAccount>, std::string> read_users_file(
    const std::filesystem::path& file);

}  // namespace tirva::fakedrive
