// Restarting the application in place: `execv` of the installed executable with the process's
// own arguments, so the process keeps its id and a second instance never meets the running
// one's single-instance guard.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tirva::app {

// Replaces the process image; returns only with the reason it could not. No descriptor but the
// standard three survives into the new image.
[[nodiscard]] std::expected<void, std::string> restart_by_execv(
    const std::filesystem::path& installed, const std::vector<std::string>& arguments);

}  // namespace tirva::app
