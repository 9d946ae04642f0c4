/*
 * Builds the tray's initial description and changes single items afterwards. `tray_spec` packs the
 * entries, in display order, together with the handler that receives the activated ids. Later
 * changes go through `MenuItemHandle`, which does not keep the application alive and reports an
 * error once it is gone.
 */
#include "tirva/app/tray_menu.hpp"

namespace tirva::app {
namespace {

[[nodiscard]] shell::Outcome application_gone() {
    return std::unexpected(std::string("the application has ended"));
}

}  // namespace

// These texts are only the starting state: the status line begins as not signed in and the pause
// item as "Pause syncing". The ids must stay those the menu handler compares, or a click does
// nothing.
std::vector<shell::MenuEntry> tray_menu_entries() {
    return {
        shell::MenuEntry::item(std::string(kTrayStatusItem), std::string(kTrayNotSignedIn), false),
        shell::MenuEntry::separator(),
        shell::MenuEntry::item(std::string(kTrayOpenAppItem), "Open Tirva"),
        shell::MenuEntry::item(std::string(kTrayOpenFolderItem), "Open Tirva Drive folder"),
        shell::MenuEntry::item(std::string(kTrayPauseResumeItem), "Pause syncing"),
        shell::MenuEntry::separator(),
        shell::MenuEntry::item(std::string(kTraySettingsItem), "Settings…"),
        shell::MenuEntry::item(std::string(kTrayCheckUpdatesItem), "Check for updates…"),
        shell::MenuEntry::separator(),
        shell::MenuEntry::item(std::string(kTrayQuitItem), "Quit"),
    };
}

shell::TraySpec tray_spec(shell::MenuEventHandler on_menu_event) {
    return shell::TraySpec{
        .id = std::string(kTrayId),
        .menu = tray_menu_entries(),
        .tooltip = std::string(kTrayTooltip),
        .show_icon = true,
        .on_menu_event = std::move(on_menu_event),
    };
}

shell::Outcome MenuItemHandle::set_text(std::string_view text) const {
    // Locking gives a temporary owner, so the application cannot be destroyed during the call that
    // follows.
    const auto app = app_.lock();
    if (!app) return application_gone();
    return app->set_menu_item_text(id_, text);
}

shell::Outcome MenuItemHandle::set_enabled(bool enabled) const {
    const auto app = app_.lock();
    if (!app) return application_gone();
    return app->set_menu_item_enabled(id_, enabled);
}

}  // namespace tirva::app
