// The tray icon `drive-tray` and its menu: the entries and texts at start, and
// `TrayMenuItems`, the managed state through which the event forwarder and sign-out rewrite the
// status item and the pause/resume item.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/app/tray_ids.hpp"
#include "tirva/shell/app_handle.hpp"

namespace tirva::app {

inline constexpr std::string_view kTrayTooltip = "Tirva Drive";

// The status item's text until an engine reports, and after sign-out.
inline constexpr std::string_view kTrayNotSignedIn = "Tirva Drive — not signed in";

// The ten entries of the menu at start, in order: seven items and three separators. The status
// item is disabled for good; the pause/resume item starts enabled though no engine runs yet.
std::vector<shell::MenuEntry> tray_menu_entries();

// The whole tray at start; `on_menu_event` receives the id of every activated item.
shell::TraySpec tray_spec(shell::MenuEventHandler on_menu_event);

// A live handle to one item of the tray menu: setting its text or enabled flag changes the menu
// (on the main thread, waiting for it). Fails once the application has gone.
class MenuItemHandle {
  public:
    MenuItemHandle(std::weak_ptr<shell::AppHandle> app, std::string_view id)
        : app_(std::move(app)), id_(id) {}

    const std::string& id() const { return id_; }
    [[nodiscard]] shell::Outcome set_text(std::string_view text) const;
    [[nodiscard]] shell::Outcome set_enabled(bool enabled) const;

  private:
    std::weak_ptr<shell::AppHandle> app_;
    std::string id_;
};

// Managed state registered by the setup hook once the tray exists.
struct TrayMenuItems {
    MenuItemHandle status;
    MenuItemHandle pause_resume;
};

}  // namespace tirva::app
