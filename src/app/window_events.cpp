#include "app/hooks.hpp"
#include "tirva/config/configuration.hpp"

namespace tirva::app {

CloseDecision handle_window_event(AppHandle& app, std::string_view label, WindowEvent event) {
    if (event != WindowEvent::CloseRequested) return CloseDecision::Allow;
    (void)app.hide_window(label);  // a window that cannot be hidden still stays open
    return CloseDecision::Refuse;
}

void show_main_window(AppHandle& app) {
    (void)app.show_window(config::kMainWindow);
    (void)app.unminimize_window(config::kMainWindow);
    (void)app.focus_window(config::kMainWindow);
}

}  // namespace tirva::app
