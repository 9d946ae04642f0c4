/*
 * Welcomes the user at each start until a marker file exists to remember it. run_first_run builds
 * the marker's path from the application identifier, stops if the marker is there, and otherwise
 * shows the window and the notification before writing it. Results of the window and notification
 * calls are dropped, so a failed one does not keep the marker from being written.
 */
#include "first_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "tirva/common/unique_fd.hpp"
#include "tirva/common/user_dirs.hpp"
#include "tirva/config/context.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kSettingsWindow = "drive-settings";

bool marker_present(const std::filesystem::path& marker) {
    struct stat status {};
    // Follows links, so a dangling one counts as missing, as does a marker whose status cannot be
    // read.
    return ::stat(marker.c_str(), &status) == 0;
}

// Creates the marker's directories (0777 before the umask) and writes the single byte "1";
// failures are left unreported on purpose: the next start simply tries again.
void write_marker(const std::filesystem::path& marker) {
    std::error_code ignored;
    std::filesystem::create_directories(marker.parent_path(), ignored);
    common::UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return;
    [[maybe_unused]] const auto written = ::write(fd.get(), "1", 1);
}

}  // namespace

std::optional<std::filesystem::path> first_run_data_dir() {
    if (!common::home_dir()) return std::nullopt;
    return common::user_data_dir();
}

std::filesystem::path first_run_marker(const std::filesystem::path& user_data_dir,
                                       std::string_view identifier) {
    return user_data_dir / identifier / ".onboarded-v1";
}

void run_first_run(shell::AppHandle& app,
                   const std::optional<std::filesystem::path>& user_data_dir) {
    if (!user_data_dir) return;
    const auto marker = first_run_marker(*user_data_dir, app.context().configuration.identifier);
    if (marker_present(marker)) return;
    if (app.has_window(kSettingsWindow)) {
        (void)app.show_window(kSettingsWindow);
        (void)app.focus_window(kSettingsWindow);
    }
    (void)app.notify(kWelcomeTitle, kWelcomeBody);
    // Written last: a process that ends before this line shows the welcome again at its next
    // start.
    write_marker(marker);
}

}  // namespace tirva::app
