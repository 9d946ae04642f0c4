// The tray menu's actions. Until they are written, an activated item does nothing.
#include "app/tray_menu.hpp"

namespace tirva::app {

void on_tray_menu_event(const std::shared_ptr<AppHandle>&, std::string_view) {}

}  // namespace tirva::app
