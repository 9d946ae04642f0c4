/*
 * Decides which window, showing which page, may call which command. build_resolved_acl turns the
 * command lists into grants: TableBuilder compiles each GrantSpec into globs and an origin, and
 * files the results under one key per command. ResolvedAcl::check later looks a key up and keeps
 * the grants that fit the caller's page and window. Scope numbers tie a grant to its URL patterns;
 * they are given out in both build_resolved_acl and build_command_scopes, so the two must count
 * alike. The to_json functions write the tables out as JSON.
 */
#include "tirva/config/acl.hpp"

#include <fmt/format.h>

#include "tirva/common/try.hpp"
#include "tirva/common/url.hpp"
#include "tirva/config/configuration.hpp"
#include "tirva/config/manifests.hpp"

namespace tirva::config {
namespace {

using common::Json;
using Names = std::vector<std::string>;

// One grant before compilation: window label, origin and scope.
struct GrantSpec {
    // Not owned: the label must stay alive until compile_grant has turned it into a glob.
    std::string_view window;
    // False admits the program's own pages, true admits pages that match the web application's
    // pattern. One spec never covers both, so a command open to both needs two.
    bool remote = false;
    // Key into the map made by build_command_scopes; left empty for a command without a URL scope.
    std::optional<std::uint64_t> scope_id{};
};

const GrantSpec kMainLocal{kMainWindow};
const GrantSpec kSettingsLocal{kSettingsWindow};
const GrantSpec kMainRemote{kMainWindow, true};

// A plugin's commands that share one list of grants.
struct KeyGroup {
    std::string plugin;
    Names commands;
};

// Command lists stay packed, as written.
// clang-format off
// The desktop layer's core commands granted to both windows' own pages.
const std::vector<KeyGroup>& core_keys() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<KeyGroup> groups = {
        {"app",
         {"bundle_type", "framework_version", "identifier", "name", "register_listener",
          "remove_listener", "supports_multiple_windows", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
          "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
          "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
          "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
          "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    };
    return groups;
}

// Plugin commands for the main window's own page only.
const std::vector<KeyGroup>& main_local_keys() {
    // The two "scope-app" names under "fs" go into the table as ordinary keys, such as
    // "plugin:fs|scope-app-index".
    static const std::vector<KeyGroup> groups = {
        {"deep-link", {"get_current"}},
        {"fs",
         {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
        {"store",
         {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
          "reload", "reset", "save", "set", "values"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
    };
    return groups;
}

// The fetch family, each command with its own scope number, in scope order.
const Names kFetchCommands = {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body",
                              "fetch_cancel_body"};
// Must be the first number after the fetch commands, which take 1 to 5. With a sixth fetch command
// and this still at 6, the emplace in build_command_scopes would keep the fetch patterns and drop
// the opener's without an error.
constexpr std::uint64_t kOpenerScope = 6;

// Keys the web workspace may call too, with their grants.
struct RemoteGroup {
    KeyGroup keys;
    // Repeats are kept. Where kMainLocal stands twice, check returns two equal grants for a call
    // from a local page and one for a call from the web application.
    std::vector<GrantSpec> grants;
};

std::vector<RemoteGroup> remote_groups() {
    const GrantSpec opener_local{kMainWindow, false, kOpenerScope};
    const GrantSpec opener_remote{kMainWindow, true, kOpenerScope};
    return {
        {{"google-auth", {"refresh_token", "sign_in", "sign_out"}}, {kMainLocal, kMainRemote}},
        {{"mobile-sharetarget", {"pop_intent_queue", "pop_intent_queue_and_extract_text"}},
         {kMainLocal, kMainRemote}},
        {{"notification",
          {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
           "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
           "permission_state", "register_action_types", "register_listener", "remove_active",
           "request_permission", "show"}},
         {kMainLocal, kMainLocal, kMainRemote}},
        {{"shell", {"open"}}, {kMainLocal, kMainLocal, kMainRemote}},
        {{"opener", {"open_url"}}, {opener_local, opener_remote}},
    };
}

// clang-format on

std::string plugin_key(std::string_view plugin, std::string_view command) {
    // For example, "event" and "listen" give "plugin:event|listen". Callers of check must spell
    // the key in exactly this way.
    return fmt::format("plugin:{}|{}", plugin, command);
}

// Fails if the label is not a valid glob or, for a remote spec, if the pattern does not compile.
// The webview list stays empty, so caller_fits decides these grants by window label alone.
[[nodiscard]] std::expected<CommandGrant, std::string> compile_grant(
    const GrantSpec& spec, const std::string& remote_pattern) {
    auto window = TIRVA_TRY(Glob::compile(spec.window));
    CommandGrant grant{.scope_id = spec.scope_id,
                       .windows = {std::move(window)},
                       .webviews = {},
                       .origin = LocalOrigin{}};
    if (spec.remote) {
        auto pattern = TIRVA_TRY(UrlPattern::compile(remote_pattern));
        // The text is kept beside the compiled pattern because to_json writes it out.
        grant.origin = RemoteOrigin{remote_pattern, std::move(pattern)};
    }
    return grant;
}

// Collects the allowed commands. After a failed add the table may hold part of the keys, so the
// builder must then be dropped, as build_resolved_acl does by returning the error.
struct TableBuilder {
    std::string remote_pattern;
    CommandTable table;

    // A key can be added once only, so its local and remote specs have to come in the same call.
    [[nodiscard]] std::expected<void, std::string> add(std::string key,
                                                       const std::vector<GrantSpec>& specs) {
        std::vector<CommandGrant> grants;
        for (const auto& spec : specs)
            grants.push_back(TIRVA_TRY(compile_grant(spec, remote_pattern)));
        // The key is copied here, not moved, because the error message still needs it.
        if (!table.emplace(key, std::move(grants)).second)
            return std::unexpected(fmt::format("command key \"{}\" granted twice", key));
        return {};
    }

    // Gives every command of every group the same specs, and stops at the first key that fails.
    [[nodiscard]] std::expected<void, std::string> add_groups(const std::vector<KeyGroup>& groups,
                                                              const std::vector<GrantSpec>& specs) {
        for (const auto& group : groups)
            for (const auto& command : group.commands)
                TIRVA_TRY(add(plugin_key(group.plugin, command), specs));
        return {};
    }
};

// A remote grant refuses a local page before its pattern is tried, so a wide pattern cannot take
// in the program's own pages.
bool origin_fits(const GrantOrigin& origin, bool local_page, std::string_view url) {
    if (std::holds_alternative<LocalOrigin>(origin)) return local_page;
    return !local_page && std::get<RemoteOrigin>(origin).pattern.matches(url);
}

// One matching glob from either list is enough; a grant with both lists empty fits nobody.
bool caller_fits(const CommandGrant& grant, const Caller& caller) {
    for (const auto& glob : grant.webviews)
        if (glob.matches(caller.webview)) return true;
    for (const auto& glob : grant.windows)
        if (glob.matches(caller.window)) return true;
    return false;
}

// The pointers lead into the table, so they hold only while it lives and the entry is unchanged.
// An unknown key gives an empty list, the same as a known key with no fitting grant.
std::vector<const CommandGrant*> matching(const CommandTable& table, std::string_view key,
                                          const Caller& caller) {
    std::vector<const CommandGrant*> found;
    const auto entry = table.find(key);
    if (entry == table.end()) return found;
    const bool local_page = is_local_page(caller.url);
    for (const auto& grant : entry->second)
        if (origin_fits(grant.origin, local_page, caller.url) && caller_fits(grant, caller))
            found.push_back(&grant);
    return found;
}

// Each pattern becomes an allow entry of the form {"url": pattern}; nothing is added to the deny
// list.
ScopeValues url_scope(const Names& patterns) {
    ScopeValues scope;
    for (const auto& pattern : patterns) scope.allow.push_back(Json{{"url", pattern}});
    return scope;
}

// Goes from one JSON type to the other through text, which keeps object keys in the order dump
// wrote them.
common::OrderedJson json_values(const std::vector<Json>& values) {
    auto list = common::OrderedJson::array();
    for (const auto& value : values) list.push_back(common::OrderedJson::parse(value.dump()));
    return list;
}

}  // namespace

// A URL that does not parse counts as not local, so it can only fit a remote grant.
bool is_local_page(std::string_view url) {
    const auto parsed = common::Url::parse(url);
    return parsed && parsed->scheme() == kAssetScheme;
}

// A denial wins: one fitting entry in denied_commands refuses the call however many grants allow
// it. On success the list has at least one grant, and its pointers are valid only as long as this
// object. An unknown key, a wrong caller and a denial all give the same message.
std::expected<std::vector<const CommandGrant*>, std::string> ResolvedAcl::check(
    std::string_view key, const Caller& caller) const {
    auto allowed = matching(allowed_commands, key, caller);
    if (allowed.empty() || !matching(denied_commands, key, caller).empty())
        return std::unexpected(fmt::format("Command {} not allowed by ACL", key));
    return allowed;
}

std::map<std::uint64_t, ScopeValues> build_command_scopes(const Deployment& deployment) {
    std::map<std::uint64_t, ScopeValues> scopes;
    std::uint64_t number = 1;
    // Only the number of commands matters here: five passes give the scopes 1 to 5, each with the
    // same three patterns.
    for ([[maybe_unused]] const auto& command : kFetchCommands)
        scopes.emplace(number++,
                       url_scope({"http://localhost:*", "http://127.0.0.1:*", "https://*"}));
    scopes.emplace(kOpenerScope, url_scope({"https://" + deployment.identity_accounts_host + "/*",
                                            deployment.web_app_pattern()}));
    return scopes;
}

// The "fs" entry is there with nothing added to its lists, so a lookup by that name finds a scope
// rather than no entry.
std::map<std::string, ScopeValues, std::less<>> build_global_scopes() {
    return {{"fs", ScopeValues{}}};
}

// Returns the first error and no partial table. A command listed in two of the groups below would
// end the build through the duplicate check in add.
std::expected<ResolvedAcl, std::string> build_resolved_acl(const Deployment& deployment) {
    TableBuilder builder{.remote_pattern = deployment.web_app_pattern(), .table = {}};
    // These keys are used as they are, without the "plugin:" form, and go to the settings window
    // alone.
    for (const auto& command : drive_commands()) TIRVA_TRY(builder.add(command, {kSettingsLocal}));
    TIRVA_TRY(builder.add_groups(core_keys(), {kMainLocal, kSettingsLocal}));
    TIRVA_TRY(builder.add_groups(main_local_keys(), {kMainLocal}));
    // Starts at 1 and follows the order of kFetchCommands, as build_command_scopes does: "fetch"
    // gets 1 and "fetch_cancel_body" gets 5.
    std::uint64_t scope = 1;
    for (const auto& command : kFetchCommands)
        TIRVA_TRY(builder.add(plugin_key("http", command), {{kMainWindow, false, scope++}}));
    for (const auto& group : remote_groups())
        TIRVA_TRY(builder.add_groups({group.keys}, group.grants));

    // The deny table starts empty, so in a fresh result the allowed commands alone decide what
    // check says.
    return ResolvedAcl{.allowed_commands = std::move(builder.table),
                       .denied_commands = {},
                       .command_scopes = build_command_scopes(deployment),
                       .global_scopes = build_global_scopes()};
}

// Only words the refusal; whether the URL is allowed must be settled before the call.
std::string fetch_url_refusal(std::string_view url) {
    return fmt::format("url not allowed on the configured scope: {}", url);
}

std::string open_url_refusal(std::string_view url) {
    return fmt::format("Not allowed to open url {}", url);
}

common::OrderedJson to_json(const CommandTable& table) {
    auto out = common::OrderedJson::object();
    for (const auto& [key, grants] : table) {
        auto list = common::OrderedJson::array();
        for (const auto& grant : grants) {
            auto windows = common::OrderedJson::array();
            for (const auto& glob : grant.windows) windows.push_back(glob.pattern());
            auto webviews = common::OrderedJson::array();
            for (const auto& glob : grant.webviews) webviews.push_back(glob.pattern());
            // Null for a local origin, which is then written as the plain string "local"; a remote
            // one becomes an object holding the pattern text.
            const auto* remote = std::get_if<RemoteOrigin>(&grant.origin);
            list.push_back({{"scopeId", grant.scope_id ? common::OrderedJson(*grant.scope_id)
                                                       : common::OrderedJson(nullptr)},
                            {"windows", windows},
                            {"webviews", webviews},
                            {"origin", remote ? common::OrderedJson{{"remote", remote->text}}
                                              : common::OrderedJson("local")}});
        }
        out[key] = list;
    }
    return out;
}

// Both lists are always written, as [] when empty, so readers can count on both keys.
common::OrderedJson to_json(const ScopeValues& scope) {
    return {{"allow", json_values(scope.allow)}, {"deny", json_values(scope.deny)}};
}

}  // namespace tirva::config
