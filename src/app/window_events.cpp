/*
 * Makes closing a window hide it instead, so that it can be brought back later.
 */
#include "hooks.hpp"
#include "tirva/config/configuration.hpp"

namespace tirva::app {

shell::CloseDecision handle_window_event(shell::AppHandle& app, std::string_view label,
                                         shell::WindowEvent event) {
    if (event != shell::WindowEvent::CloseRequested) return shell::CloseDecision::Allow;
    (void)app.hide_window(label);  // a window that cannot be hidden still stays open
    return shell::CloseDecision::Refuse;
}

// Each call is made whatever the one before returned, and focus comes last, once the window has
// been shown and unminimized.
void show_main_window(shell::AppHandle& app) {
    (void)app.show_window(config::kMainWindow);
    (void)app.unminimize_window(config::kMainWindow);
    (void)app.focus_window(config::kMainWindow);
}

}  // namespace tirva::app
