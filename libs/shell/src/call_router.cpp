/*
 * Takes a page's call to whoever handles it and writes results as the JSON text that the bridge
 * script reads. route asks the access control first, then picks a plugin or the application's
 * invoke handler by the form of the command name, and sends an error itself when neither takes the
 * call. page_gets_bridge settles the separate question of whether a page may have the bridge at
 * all.
 */
#include <algorithm>

#include "tirva/shell/page_call.hpp"

namespace tirva::shell {

CallRouter::CallRouter(std::shared_ptr<AppHandle> app, const config::AccessControlState& access,
                       std::vector<Plugin> plugins, InvokeHandler invoke)
    : app_(std::move(app)),
      access_(access),
      plugins_(std::move(plugins)),
      invoke_(std::move(invoke)) {}

// The script looks only for the error key, so just one key is written: {"value":3} resolves the
// promise with 3, {"error":"no"} rejects it with "no".
std::string answer_text(const CallResult& result) {
    auto answer = common::OrderedJson::object();
    if (result) {
        answer["value"] = *result;
    } else {
        answer["error"] = result.error();
    }
    return common::write_json(answer);
}

// For a remote page, the URL pattern and a window glob must match within the same grant. Which
// command the grant is for does not matter here, since route checks each call by itself.
bool page_gets_bridge(const config::AccessControlState& access, std::string_view window,
                      std::string_view url) {
    if (config::is_local_page(url)) return true;
    for (const auto& [key, grants] : access.acl.allowed_commands) {
        for (const auto& grant : grants) {
            const auto* remote = std::get_if<config::RemoteOrigin>(&grant.origin);
            if (remote == nullptr || !remote->pattern.matches(url)) continue;
            if (std::ranges::any_of(grant.windows,
                                    [&](const config::Glob& glob) { return glob.matches(window); }))
                return true;
        }
    }
    return false;
}

void CallRouter::route(PageCall call) const {
    // No handler runs before this check has passed; the grants it yields go to the plugin with the
    // request.
    auto grants = access_.check(call.command, call.caller.acl_caller());
    if (!grants) return call.reply.send(std::unexpected(grants.error()));

    constexpr std::string_view kPluginPrefix = "plugin:";
    const std::string_view key = call.command;
    if (key.starts_with(kPluginPrefix)) {
        const auto bar = key.find('|');
        if (bar != std::string_view::npos) {
            // For "plugin:event|listen" the prefix has 7 characters and the bar is at 12, so the
            // name is the 5 characters "event" and the plugin's command is "listen".
            const auto name = key.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
            const auto plugin = std::ranges::find(plugins_, name, &Plugin::name);
            if (plugin != plugins_.end() && plugin->handle) {
                PluginRequest request{*app_,       access_, key.substr(bar + 1), call.args,
                                      call.caller, *grants, call.reply};
                if (plugin->handle(request)) return;
            }
        }
        // Reached when there is no bar, no such plugin, or the plugin declines. A name with the
        // prefix is not offered to the application's handler.
        return call.reply.send(std::unexpected(command_not_found(key)));
    }

    // The name is moved out of the call here, so key, a view into it, must not be used from this
    // point on.
    CommandCall command{std::move(call.command), std::move(call.args), std::move(call.reply)};
    if (invoke_ && invoke_(app_, command)) return;
    command.reply.send(std::unexpected(command_not_found(command.name)));
}

}  // namespace tirva::shell
