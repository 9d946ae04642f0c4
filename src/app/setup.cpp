// The setup hook, in order: the deep-link listener, the tray and its menu, the first-run
// welcome, and the start-up update check. It never starts the sync engine: the settings page
// starts a remembered account's engine when it loads.
#include "setup.hpp"

#include "first_run.hpp"
#include "hooks.hpp"
#include "tirva/app/tray_menu.hpp"
#include "tirva/common/try.hpp"
#include "tray_actions.hpp"
#include "update_tasks.hpp"

namespace tirva::app {

std::expected<void, std::string> setup_app(const std::shared_ptr<shell::AppHandle>& app) {
    return setup_app(app, first_run_data_dir);
}

std::expected<void, std::string> setup_app(const std::shared_ptr<shell::AppHandle>& app,
                                           const DataDirResolver& data_dir) {
    app->on_open_urls(deep_link_listener(app));

    // The handlers and handles live inside the application, so they hold it weakly.
    const std::weak_ptr<shell::AppHandle> weak = app;
    TIRVA_TRY(app->build_tray(tray_spec([weak](std::string_view item_id) {
        if (const auto live = weak.lock()) on_tray_menu_event(live, item_id);
    })));
    app->states().manage(std::make_shared<TrayMenuItems>(TrayMenuItems{
        .status = MenuItemHandle(weak, kTrayStatusItem),
        .pause_resume = MenuItemHandle(weak, kTrayPauseResumeItem),
    }));

    run_first_run(*app, data_dir());

    app->states().manage(std::make_shared<UpdateService>(
        make_update_service(app->context(), resolve_installed_program())));
    app->spawn("updater_start_task", [app] { updater_start_task(app); });
    return {};
}

}  // namespace tirva::app
