/*
 * Builds the built-in table of permission manifests, one for the app itself and one per core
 * module or plugin, and flattens a reference such as "fs:default" into the permissions behind it.
 * build_manifests makes the table from a compact list of commands plus a few hand-built manifests
 * that need scopes, cross references or no default set. Sets store member names only, and these
 * are resolved when expand_reference walks them through Expansion, so a misspelled member shows up
 * there and not while building. The expanded result points into the table, which therefore has to
 * outlive it. to_json writes the same table out as ordered JSON.
 */
#include "tirva/config/manifests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "tirva/common/try.hpp"

namespace tirva::config {
namespace {

using common::Json;
using Names = std::vector<std::string>;

// How a manifest's default set is made from its commands.
enum class DefaultSet { AllCommands, Listed, Empty };

// Compact form of a manifest, turned into a full AclManifest by pair_manifest.
struct PairManifest {
    // The part of a reference before its last colon, so it may hold a colon itself:
    // "core:window:allow-close" looks up "core:window".
    std::string id;
    // Command names keep their underscores here; dashes appear only in the permission names made
    // from them.
    Names commands;
    // For `AllCommands` and `Empty` the list below is not used and stays {}.
    DefaultSet default_kind;
    Names default_commands;  // for `Listed`: commands whose allow- permission is in the set
};

// Command lists stay packed, as written.
// clang-format off
// The manifests that hold one allow-/deny- pair per command and nothing else.
std::vector<PairManifest> pair_manifests() {
    // The order inside a `Listed` default list is the order of the set's members, and so of the
    // expanded permissions: autostart gives allow-enable, allow-disable, allow-is-enabled although
    // its commands are sorted by name. Nothing here checks that a listed name is also among the
    // commands; a name that is not would fail on expansion with "unknown permission or set".
    return {
        {"autostart", {"disable", "enable", "is_enabled"}, DefaultSet::Listed,
         {"enable", "disable", "is_enabled"}},
        {"clipboard-manager",
         {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"},
         DefaultSet::Empty, {}},
        {"core:app",
         {"app_hide", "app_show", "bundle_type", "default_window_icon",
          "fetch_data_store_identifiers", "framework_version", "identifier", "name",
          "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
          "set_dock_visibility", "supports_multiple_windows", "version"},
         DefaultSet::Listed,
         {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
          "remove_listener", "supports_multiple_windows"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}, DefaultSet::Listed,
         {"listen", "unlisten", "emit", "emit_to"}},
        {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, DefaultSet::Listed,
         {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
          "set_checked", "set_enabled", "set_icon", "set_text", "text"},
         DefaultSet::AllCommands, {}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"},
         DefaultSet::AllCommands, {}},
        {"core:resources", {"close"}, DefaultSet::AllCommands, {}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         DefaultSet::AllCommands, {}},
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
          "set_webview_background_color", "set_webview_focus", "set_webview_position",
          "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
          "webview_position", "webview_show", "webview_size"},
         DefaultSet::Listed,
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window",
         {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
          "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
          "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
          "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
          "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
          "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
          "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
          "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
          "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
          "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
          "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
          "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
          "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
          "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
          "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
          "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
          "unminimize"},
         DefaultSet::Listed,
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
          "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
          "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
          "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
          "monitor_from_point", "available_monitors", "cursor_position", "theme",
          "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
        {"deep-link", {"get_current", "is_registered", "register", "unregister"},
         DefaultSet::Listed, {"get_current"}},
        {"global-shortcut",
         {"is_registered", "register", "register_all", "unregister", "unregister_all"},
         DefaultSet::Empty, {}},
        {"google-auth", {"refresh_token", "sign_in", "sign_out"}, DefaultSet::Listed,
         {"sign_in", "sign_out", "refresh_token"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"},
         DefaultSet::Listed,
         {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}},
        {"mobile-sharetarget", {"pop_intent_queue", "pop_intent_queue_and_extract_text"},
         DefaultSet::AllCommands, {}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
          "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
          "permission_state", "register_action_types", "register_listener", "remove_active",
          "request_permission", "show"},
         DefaultSet::AllCommands, {}},
        {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, DefaultSet::Listed,
         {"open"}},
        {"store",
         {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
          "reload", "reset", "save", "set", "values"},
         DefaultSet::AllCommands, {}},
        {"updater", {"check", "download", "download_and_install", "install"}, DefaultSet::Listed,
         {"check", "download", "install", "download_and_install"}},
    };
}

// The core modules whose default sets make up the "core" manifest's default set, in order.
const Names kCoreDefaultModules = {"path",  "event",     "window", "webview", "app",
                                   "image", "resources", "menu",   "tray"};

// The file-system plugin's commands, each with an allow-/deny- pair.
const Names kFsCommands = {
    "copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
    "read_dir", "read_file", "read_text_file", "read_text_file_lines",
    "read_text_file_lines_next", "remove", "rename", "seek", "size",
    "start_accessing_security_scoped_resource", "stat",
    "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch", "write",
    "write_file", "write_text_file"};

// The file-system plugin's base directories and their path variables. "app" is listed apart:
// its scope values join those of the five app-specific directories.
const std::vector<std::pair<std::string, std::string>> kFsDirectories = {
    {"appcache", "$APPCACHE"}, {"appconfig", "$APPCONFIG"}, {"appdata", "$APPDATA"},
    {"applocaldata", "$APPLOCALDATA"}, {"applog", "$APPLOG"}, {"audio", "$AUDIO"},
    {"cache", "$CACHE"}, {"config", "$CONFIG"}, {"data", "$DATA"}, {"desktop", "$DESKTOP"},
    {"document", "$DOCUMENT"}, {"download", "$DOWNLOAD"}, {"exe", "$EXE"}, {"font", "$FONT"},
    {"home", "$HOME"}, {"localdata", "$LOCALDATA"}, {"log", "$LOG"}, {"picture", "$PICTURE"},
    {"public", "$PUBLIC"}, {"resource", "$RESOURCE"}, {"runtime", "$RUNTIME"},
    {"temp", "$TEMP"}, {"template", "$TEMPLATE"}, {"video", "$VIDEO"}};
// Each name must also be a key in kFsDirectories, because add_fs_scope_permissions looks it up
// with at(), which throws on a missing key. The order here is the order of the values in the
// scope-app permissions.
const Names kFsAppDirectories = {"appconfig", "appdata", "applocaldata", "appcache", "applog"};

// clang-format on

std::string dashed(std::string_view command) {
    // Replaces every underscore, so "read_text_file" becomes "read-text-file". Two commands that
    // differ only in '_' and '-' would share one permission name.
    std::string text(command);
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// Files the permission under its own identifier, so key and identifier can't drift apart. emplace
// keeps an existing entry, so a second permission with the same identifier is dropped without an
// error.
void add_permission(AclManifest& manifest, AclPermission permission) {
    // The key needs its own copy, because the permission is moved into the map with its identifier
    // inside.
    auto id = permission.identifier;
    manifest.permissions.emplace(std::move(id), std::move(permission));
}

// Adds allow-COMMAND and deny-COMMAND. An empty `allowed` means the command alone; a longer list
// is for commands that can't work without others and must then name the command itself too, since
// it replaces the default instead of adding to it.
void add_pair(AclManifest& manifest, const std::string& command, Names allowed = {}) {
    if (allowed.empty()) allowed = {command};
    add_permission(manifest, {.identifier = allow_permission_name(command),
                              .commands_allow = std::move(allowed)});
    // The deny half names just the one command whatever `allowed` holds: allow-write-file covers
    // write_file, open and write, while deny-write-file covers write_file only.
    add_permission(manifest,
                   {.identifier = deny_permission_name(command), .commands_deny = {command}});
}

// Members may be permissions or other sets of the same manifest, or references with a colon into
// another one. They are not looked up here, so a set may be added before its members.
void add_set(AclManifest& manifest, std::string id, Names members) {
    auto key = id;
    manifest.sets.emplace(std::move(key), AclPermissionSet{.identifier = std::move(id),
                                                           .members = std::move(members)});
}

// The default set lives in a field of its own and not in the `sets` map; Expansion::local picks it
// by the id "default".
AclPermissionSet default_set(Names members) {
    return {.identifier = "default", .members = std::move(members)};
}

// Adds the pairs first, then derives the default set from the same names through
// allow_permission_name, so its members match the pair names exactly.
AclManifest pair_manifest(const PairManifest& spec) {
    AclManifest manifest;
    for (const auto& command : spec.commands) add_pair(manifest, command);
    // With `Empty` this picks default_commands as well, but the test below keeps it from being
    // read.
    const auto& chosen =
        spec.default_kind == DefaultSet::AllCommands ? spec.commands : spec.default_commands;
    Names members;
    // Turns commands into permission names: shell lists "open", so its default set holds
    // "allow-open".
    if (spec.default_kind != DefaultSet::Empty)
        for (const auto& command : chosen) members.push_back(allow_permission_name(command));
    // Set even when there are no members. "clipboard-manager:default" then expands to nothing and
    // succeeds, whereas a manifest without a default set makes the same reference an error.
    manifest.default_set = default_set(std::move(members));
    return manifest;
}

// Leaves default_set unset, so a "default" reference to this manifest fails and each drive command
// has to be granted by name.
AclManifest app_manifest() {
    AclManifest manifest;
    for (const auto& command : drive_commands()) add_pair(manifest, command);
    return manifest;
}

// Holds no permissions, only a default set that points at other manifests. Each member has two
// colons, as in "core:path:default"; Expansion splits it at the last one into manifest "core:path"
// and id "default". A module added to kCoreDefaultModules therefore needs a manifest of its own,
// or expanding "core:default" fails.
AclManifest core_manifest() {
    Names members;
    for (const auto& module : kCoreDefaultModules) members.push_back("core:" + module + ":default");
    AclManifest manifest;
    manifest.default_set = default_set(std::move(members));
    return manifest;
}

// Written by hand because its default set mixes command permissions with a permission that only
// carries a scope.
AclManifest opener_manifest() {
    AclManifest manifest;
    for (const auto* command : {"open_path", "open_url", "reveal_item_in_dir"})
        add_pair(manifest, command);
    std::vector<Json> urls;
    for (const auto* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        urls.push_back(Json{{"url", pattern}});
    // Has scope values but no commands; the command itself is granted by allow-open-url, which
    // stands next to it in the default set.
    add_permission(manifest, {.identifier = "allow-default-urls", .scope_allow = std::move(urls)});
    // open_path is left out, so it needs an explicit "opener:allow-open-path".
    manifest.default_set =
        default_set({"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
    return manifest;
}

std::vector<Json> path_values(const std::string& variable, std::string_view suffix) {
    std::vector<Json> values{Json{{"path", variable}}};
    if (!suffix.empty()) values.push_back(Json{{"path", variable + std::string(suffix)}});
    return values;
}

// Adds three scope permissions per base directory and three more for "app". The sets in
// fs_manifest build these names again from the same parts, so a changed suffix must be changed in
// both places.
void add_fs_scope_permissions(AclManifest& manifest) {
    // (permission suffix, extra path suffix): scope-DIR, scope-DIR-index, scope-DIR-recursive.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"", "/*"}, {"-index", ""}, {"-recursive", "/**"}};
    // The same pairs as a map, to find a variable by directory name; the vector is still walked
    // above and below for its order.
    std::map<std::string, std::string> variables(kFsDirectories.begin(), kFsDirectories.end());
    for (const auto& [suffix, path_suffix] : kinds) {
        for (const auto& [dir, variable] : kFsDirectories)
            add_permission(manifest, {.identifier = "scope-" + dir + suffix,
                                      .scope_allow = path_values(variable, path_suffix)});
        std::vector<Json> app_values;
        for (const auto& dir : kFsAppDirectories)
            for (auto& value : path_values(variables.at(dir), path_suffix))
                app_values.push_back(std::move(value));
        add_permission(manifest,
                       {.identifier = "scope-app" + suffix, .scope_allow = std::move(app_values)});
    }
}

// Adds command pairs, command groups, scopes and then the sets that join a group with a scope. A
// group says which commands may run and a scope says on which paths, so the sets are what gives
// both at once for one directory.
AclManifest fs_manifest() {
    AclManifest manifest;
    for (const auto& command : kFsCommands) {
        // Stays empty for commands that need nothing else, which add_pair reads as the command
        // alone.
        Names allowed;
        if (command == "read_text_file_lines")
            allowed = {"read_text_file_lines", "read_text_file_lines_next"};
        // Allowing write_file brings in open and write as well, just as read_text_file_lines
        // brings in the command that fetches the next line.
        if (command == "write_file") allowed = {"write_file", "open", "write"};
        add_pair(manifest, command, std::move(allowed));
    }

    // clang-format off
    const Names read_files = {"read_file", "read", "open", "read_text_file",
                              "read_text_file_lines", "read_text_file_lines_next", "seek",
                              "stat", "lstat", "fstat", "exists"};
    // Commands that work on files; mkdir is kept out and joins in write_all, as read_dir does for
    // read_all.
    const Names write_files = {"create", "copy_file", "remove", "rename", "truncate",
                               "ftruncate", "write", "write_file", "write_text_file"};
    // Built from read_files, so a command added there reaches both read-files and read-all. The
    // result is read_dir, the eleven file commands, watch and unwatch.
    Names read_all = {"read_dir"};
    read_all.insert(read_all.end(), read_files.begin(), read_files.end());
    read_all.insert(read_all.end(), {"watch", "unwatch"});
    Names write_all = {"mkdir"};
    write_all.insert(write_all.end(), write_files.begin(), write_files.end());
    // Ids are spelled out in full because these permissions only allow and get no deny- twin. The
    // command size is in read-meta alone, so read-all does not include it.
    const std::vector<std::pair<std::string, Names>> groups = {
        {"read-all", read_all},
        {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
        {"read-files", read_files},
        {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
        {"write-all", write_all},
        {"write-files", write_files},
        {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
        {"read-app-specific-dirs-recursive",
         {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "exists", "scope-app-recursive"}},
    };
    // clang-format on
    for (const auto& [id, commands] : groups)
        add_permission(manifest, {.identifier = id, .commands_allow = commands});
    // These carry an identifier and nothing else. The two deny- names must exist because
    // deny-default lists them, and an unknown member makes the whole expansion fail.
    for (const auto* id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"})
        add_permission(manifest, {.identifier = id});
    // Supplies the scope- permissions that the sets below name, "scope-app" and its two variants
    // among them.
    add_fs_scope_permissions(manifest);

    // Gathers the directory names plus "app", which kFsDirectories leaves out because it has no
    // variable of its own.
    Names dirs;
    for (const auto& [dir, variable] : kFsDirectories) dirs.push_back(dir);
    dirs.push_back("app");
    for (const auto& dir : dirs) {
        add_set(manifest, "allow-" + dir + "-read", {"read-all", "scope-" + dir});
        add_set(manifest, "allow-" + dir + "-read-recursive",
                {"read-all", "scope-" + dir + "-recursive"});
        add_set(manifest, "allow-" + dir + "-write", {"write-all", "scope-" + dir});
        add_set(manifest, "allow-" + dir + "-write-recursive",
                {"write-all", "scope-" + dir + "-recursive"});
        // Uses the -index scope where the read and write sets use the plain one, so
        // allow-home-meta reaches $HOME itself and not the entries' own paths.
        add_set(manifest, "allow-" + dir + "-meta", {"read-meta", "scope-" + dir + "-index"});
        add_set(manifest, "allow-" + dir + "-meta-recursive",
                {"read-meta", "scope-" + dir + "-recursive"});
    }
    add_set(manifest, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
    // deny-default is itself a set, so expanding "fs:default" goes two levels deep.
    manifest.default_set = default_set(
        {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
    return manifest;
}

// Flattens one reference depth first, in member order. local calls member for each member of a
// set, and member comes back to local either directly or through reference. A permission reached
// along two paths is listed twice. After an error `result` and `open_sets` are left half done, so
// an object serves one expansion only.
struct Expansion {
    const Manifests& manifests;
    std::vector<ExpandedPermission> result;
    std::set<std::string> open_sets;  // sets being expanded, to refuse a cycle

    // A colon marks a reference into a named manifest; without one, the member belongs to the
    // manifest of the set that lists it.
    [[nodiscard]] std::expected<void, std::string> member(const std::string& manifest_id,
                                                          const std::string& member_id) {
        if (member_id.find(':') != std::string::npos) return reference(member_id);
        return local(manifest_id, member_id);
    }

    // Splits at the last colon, since manifest ids may contain colons but permission and set ids
    // don't: "core:window:allow-close" becomes "core:window" and "allow-close". Splitting at the
    // first would look for a manifest "core" with an id "window:allow-close".
    [[nodiscard]] std::expected<void, std::string> reference(std::string_view text) {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::unexpected(fmt::format("reference \"{}\" names no manifest", text));
        return local(std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)));
    }

    // Looks for the id as the default set, then as a named set, then as a permission. A set thus
    // hides a permission with the same id within one manifest.
    [[nodiscard]] std::expected<void, std::string> local(const std::string& manifest_id,
                                                         const std::string& id) {
        const auto manifest = manifests.find(manifest_id);
        if (manifest == manifests.end())
            return std::unexpected(fmt::format("unknown manifest \"{}\"", manifest_id));
        const AclPermissionSet* set = nullptr;
        // "default" is reserved: an entry of that name in `sets` or `permissions` would never be
        // reached.
        if (id == "default") {
            if (!manifest->second.default_set)
                return std::unexpected(
                    fmt::format("manifest \"{}\" has no default set", manifest_id));
            set = &*manifest->second.default_set;
        } else if (auto found = manifest->second.sets.find(id);
                   found != manifest->second.sets.end()) {
            set = &found->second;
        }
        if (set == nullptr) {
            const auto permission = manifest->second.permissions.find(id);
            if (permission == manifest->second.permissions.end())
                return std::unexpected(
                    fmt::format("unknown permission or set \"{}:{}\"", manifest_id, id));
            // Stores the address of the permission in the manifest table instead of a copy, so the
            // table must stay alive and unchanged while the result is in use.
            result.push_back({manifest_id, &permission->second});
            return {};
        }
        // The manifest id is part of the key because "default" occurs in many manifests. Without
        // it, core:default would seem to contain itself as soon as it reached core:path:default.
        const auto qualified = manifest_id + ":" + id;
        if (!open_sets.insert(qualified).second)
            return std::unexpected(fmt::format("set \"{}\" contains itself", qualified));
        for (const auto& member_id : set->members)
            if (auto expanded = member(manifest_id, member_id); !expanded) return expanded;
        // Closes the set again, so that a later sibling may include it too; only a set nested
        // inside itself is refused.
        open_sets.erase(qualified);
        return {};
    }
};

// Json and OrderedJson are separate types, so each value crosses over as text. Keys inside a value
// keep the order in which Json writes them.
common::OrderedJson json_list(const std::vector<Json>& values) {
    auto list = common::OrderedJson::array();
    for (const auto& value : values) list.push_back(common::OrderedJson::parse(value.dump()));
    return list;
}

common::OrderedJson set_json(const AclPermissionSet& set) {
    return {
        {"identifier", set.identifier}, {"description", set.description}, {"members", set.members}};
}

}  // namespace

// Built on the first call and shared by all later ones, so the reference stays valid. app_manifest
// reads this list: a command added here gets its allow-/deny- pair without further work.
const std::vector<std::string>& drive_commands() {
    static const Names commands = {"drive_begin_browser_login",
                                   "drive_cancel_browser_login",
                                   "drive_choose_root",
                                   "drive_login",
                                   "drive_logout",
                                   "drive_open_folder",
                                   "drive_pause",
                                   "drive_resume",
                                   "drive_start",
                                   "drive_status",
                                   "drive_sync_now"};
    return commands;
}

// The one place that forms these names, for pairs and default sets alike: "drive_sync_now" gives
// "allow-drive-sync-now".
std::string allow_permission_name(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission_name(std::string_view command) { return "deny-" + dashed(command); }

// emplace keeps the first entry for an id, so an entry in pair_manifests that reused "core", "fs",
// "opener" or the app's id would be ignored.
Manifests build_manifests() {
    Manifests manifests;
    manifests.emplace(std::string(kAppManifest), app_manifest());
    manifests.emplace("core", core_manifest());
    manifests.emplace("fs", fs_manifest());
    manifests.emplace("opener", opener_manifest());
    for (const auto& spec : pair_manifests()) manifests.emplace(spec.id, pair_manifest(spec));
    return manifests;
}

// The returned entries point into `manifests`, so the caller must keep that object alive. An empty
// result is a success, as for a default set without members; errors come back as text.
std::expected<std::vector<ExpandedPermission>, std::string> expand_reference(
    const Manifests& manifests, std::string_view reference) {
    Expansion expansion{.manifests = manifests, .result = {}, .open_sets = {}};
    TIRVA_TRY(expansion.reference(reference));
    // The explicit move is needed because a member of a local object is not moved on return by
    // itself.
    return std::move(expansion.result);
}

common::OrderedJson to_json(const Manifests& manifests) {
    auto out = common::OrderedJson::object();
    for (const auto& [id, manifest] : manifests) {
        auto permissions = common::OrderedJson::object();
        for (const auto& [name, permission] : manifest.permissions) {
            // An absent scope is written as null and a present but empty one as [], so readers can
            // tell the two apart. The default set below follows the same rule.
            permissions[name] = {
                {"identifier", permission.identifier},
                {"commandsAllow", permission.commands_allow},
                {"commandsDeny", permission.commands_deny},
                {"scopeAllow", permission.scope_allow ? json_list(*permission.scope_allow)
                                                      : common::OrderedJson(nullptr)},
                {"scopeDeny", permission.scope_deny ? json_list(*permission.scope_deny)
                                                    : common::OrderedJson(nullptr)},
            };
        }
        auto sets = common::OrderedJson::object();
        for (const auto& [name, set] : manifest.sets) sets[name] = set_json(set);
        out[id] = {{"defaultSet", manifest.default_set ? set_json(*manifest.default_set)
                                                       : common::OrderedJson(nullptr)},
                   {"permissions", permissions},
                   {"sets", sets}};
    }
    return out;
}

}  // namespace tirva::config
