/*
 * Finds the per-user data directory from the environment, falling back to the password database
 * for the home directory. Each step returns nullopt when it has no answer, and nothing here
 * creates a directory or checks that one exists.
 */
#include "tirva/common/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tirva::common {
namespace {

// An empty variable gives an empty view, not nullopt. The view points into the environment, so it
// must be used before that variable changes.
std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::optional<std::filesystem::path> passwd_home() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small for the entry's strings, so it doubles and the lookup
    // runs again.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    // pw_dir points into the local buffer, so the path must copy it before returning.
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto home = environment("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home);
    }
    return passwd_home();
}

std::optional<std::filesystem::path> resolve_user_data_dir(
    std::optional<std::string_view> xdg_data_home,
    const std::optional<std::filesystem::path>& home) {
    // A relative value is ignored, like an empty one, and the home directory decides instead.
    if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
        return std::filesystem::path(*xdg_data_home);
    }
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> user_data_dir() {
    return resolve_user_data_dir(environment("XDG_DATA_HOME"), home_dir());
}

std::optional<std::filesystem::path> app_data_dir() {
    auto data = user_data_dir();
    if (!data) return std::nullopt;
    return *data / "zavik-drive";
}

}  // namespace tirva::common
