#include "app/tray_menu.hpp"

namespace tirva::app {
namespace {

Outcome application_gone() { return std::unexpected(std::string("the application has ended")); }

}  // namespace

std::vector<MenuEntry> tray_menu_entries() {
    return {
        MenuEntry::item(std::string(kTrayStatusItem), std::string(kTrayNotSignedIn), false),
        MenuEntry::separator(),
        MenuEntry::item(std::string(kTrayOpenAppItem), "Open Tirva"),
        MenuEntry::item(std::string(kTrayOpenFolderItem), "Open Tirva Drive folder"),
        MenuEntry::item(std::string(kTrayPauseResumeItem), "Pause syncing"),
        MenuEntry::separator(),
        MenuEntry::item(std::string(kTraySettingsItem), "Settings…"),
        MenuEntry::item(std::string(kTrayCheckUpdatesItem), "Check for updates…"),
        MenuEntry::separator(),
        MenuEntry::item(std::string(kTrayQuitItem), "Quit"),
    };
}

TraySpec tray_spec(MenuEventHandler on_menu_event) {
    return TraySpec{
        .id = std::string(kTrayId),
        .menu = tray_menu_entries(),
        .tooltip = std::string(kTrayTooltip),
        .show_icon = true,
        .on_menu_event = std::move(on_menu_event),
    };
}

Outcome MenuItemHandle::set_text(std::string_view text) const {
    const auto app = app_.lock();
    if (!app) return application_gone();
    return app->set_menu_item_text(id_, text);
}

Outcome MenuItemHandle::set_enabled(bool enabled) const {
    const auto app = app_.lock();
    if (!app) return application_gone();
    return app->set_menu_item_enabled(id_, enabled);
}

}  // namespace tirva::app
