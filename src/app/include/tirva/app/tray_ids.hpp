// The ids of the tray icon and of its menu items, shared by the code that builds the menu, the
// code that acts on its items and the code that keeps its texts up to date.
#pragma once

#include <string_view>

namespace tirva::app {

inline constexpr std::string_view kTrayId = "drive-tray";

inline constexpr std::string_view kTrayStatusItem = "drive-tray-status";
inline constexpr std::string_view kTrayOpenAppItem = "drive-tray-open-app";
inline constexpr std::string_view kTrayOpenFolderItem = "drive-tray-open-folder";
inline constexpr std::string_view kTrayPauseResumeItem = "drive-tray-pause-resume";
inline constexpr std::string_view kTraySettingsItem = "drive-tray-settings";
inline constexpr std::string_view kTrayCheckUpdatesItem = "drive-tray-check-updates";
inline constexpr std::string_view kTrayQuitItem = "drive-tray-quit";

}  // namespace tirva::app
