/*
 * Assembles the application on one builder, builds the context through `build_context_on_thread`,
 * joins the two into a desktop and runs its event loop. The command dispatcher, both managed
 * states and the hooks are on the builder before the context is built. A desktop that cannot be
 * built ends the process with status 101; otherwise the loop's exit code goes back to the caller.
 */
#include "tirva/app/run.hpp"

#include <unistd.h>

#include <cstdio>

#include "context_thread.hpp"
#include "dispatcher.hpp"
#include "drive_state.hpp"
#include "hooks.hpp"
#include "tirva/shell/desktop.hpp"
#include "tirva/shell/plugins.hpp"

namespace tirva::app {
namespace {

// The context of this build; a display test may give the web workspace another host.
void build_context(std::optional<config::AppContext>& storage) {
    // Without a test host the generated entry fills `storage`. With one, the context is built
    // here, and since this function returns nothing, a failure leaves it as a
    // `ContextBuildFailure` exception.
    auto host = shell::test_web_app_host();
    if (!host) return config::generated_context_entry(storage, config::embedded_asset_table());
    config::ContextInputs inputs;
    inputs.deployment.web_app_host = *host;
    auto context = config::build_context(inputs, config::embedded_asset_table());
    if (!context) throw config::ContextBuildFailure(context.error());
    storage.emplace(std::move(*context));
}

}  // namespace

// The order of the plugin calls is what `plugin_names()` reports and the assembly test compares,
// so adding or moving a plugin means changing that list too.
shell::Builder assemble_application() {
    shell::Builder builder;
    builder
        .single_instance([](const std::shared_ptr<shell::AppHandle>& app,
                            const std::vector<std::string>& args,
                            const std::string& cwd) { on_second_instance(app, args, cwd); })
        .plugin(shell::inert_plugin("http"))
        .plugin(shell::notification_plugin())
        .plugin(shell::inert_plugin("deep-link"))
        .plugin(shell::inert_plugin("store"))
        .plugin(shell::inert_plugin("clipboard-manager"))
        .plugin(shell::inert_plugin("fs"))
        .manage(std::make_shared<DriveState>())
        .manage(std::make_shared<PendingAuthState>())
        .invoke_handler([](const std::shared_ptr<shell::AppHandle>& app, shell::CommandCall& call) {
            return dispatch_command(app, call);
        })
        .plugin(shell::shell_plugin())
        .plugin(shell::opener_plugin())
        .plugin(shell::inert_plugin("updater"))
        .plugin(shell::inert_plugin("global-shortcut"))
        .plugin(shell::inert_plugin("autostart"))
        .setup(setup_app)
        .on_window_event(handle_window_event);
    return builder;
}

int run_entry(int argc, char** argv) {
    auto builder = assemble_application();
    auto context = build_context_on_thread(build_context);
    auto desktop = std::move(builder).build(std::move(context));
    if (!desktop) {
        std::fprintf(stderr, "building the application failed: %s\n", desktop.error().c_str());
        // `_exit` does not flush stdio buffers, so the streams are flushed by hand first.
        std::fflush(nullptr);
        ::_exit(101);
    }
    return desktop->run(argc, argv);
}

}  // namespace tirva::app
