// The first-run welcome: while the marker file `.onboarded-v1` is missing from the application's
// data directory, each start shows and focuses the settings window, shows the welcome
// notification and tries to write the marker. Nothing in it ever fails the start.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "tirva/shell/app_handle.hpp"

namespace tirva::app {

inline constexpr std::string_view kWelcomeTitle = "Tirva Drive";
inline constexpr std::string_view kWelcomeBody =
    "La synchronisation tourne en arrière-plan. Ferme la fenêtre quand tu veux — Tirva reste "
    "actif dans la zone de notification. Pour la rouvrir : relance le raccourci Tirva, ou clic "
    "droit sur l'icône Tirva → « Open Tirva ».";

// The per-user data directory, or nothing when the user has no home directory.
std::optional<std::filesystem::path> first_run_data_dir();

// `<user data dir>/<application identifier>/.onboarded-v1`.
std::filesystem::path first_run_marker(const std::filesystem::path& user_data_dir,
                                       std::string_view identifier);

// Runs the first-run step against `user_data_dir`; with none, it does nothing. The marker
// counts as present when its status can be read, whatever it is; its content is never read.
void run_first_run(shell::AppHandle& app,
                   const std::optional<std::filesystem::path>& user_data_dir);

}  // namespace tirva::app
