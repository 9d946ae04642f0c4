// The application handle: everything the application's own code (command bodies, hooks, tasks)
// may ask of the desktop, without depending on how the desktop is built. The desktop layer
// (`libs/shell`) implements it with GTK and WebKitGTK; tests use `testing::FakeAppHandle`.
//
// Window, tray and menu operations may be called from any thread: they are carried out on the
// main thread and return once it has applied them (inline when already there). After the event
// loop has ended they fail at once.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/common/json.hpp"
#include "tirva/shell/managed_states.hpp"

namespace tirva::config {
struct AppContext;
}  // namespace tirva::config

namespace tirva::shell {

// Success, or the failure's display text.
using Outcome = std::expected<void, std::string>;

// One entry of a tray menu: a text item (`id` set) or a separator.
struct MenuEntry {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;

    static MenuEntry item(std::string id, std::string text, bool enabled = true) {
        return {std::move(id), std::move(text), enabled};
    }
    static MenuEntry separator() { return {}; }
    bool is_separator() const { return id.empty(); }
    bool operator==(const MenuEntry&) const = default;
};

// Called on the main thread with the id of each activated menu item; must not wait.
using MenuEventHandler = std::function<void(std::string_view item_id)>;

struct TraySpec {
    std::string id;  // other code finds the tray by this id
    std::vector<MenuEntry> menu;
    std::string tooltip;
    bool show_icon = true;  // the default window icon, in its own colours
    MenuEventHandler on_menu_event;
};

// Called with the `tirva` URLs the desktop opened the application with; see `on_open_urls`.
using OpenUrlsHandler = std::function<void(const std::vector<std::string>& urls)>;

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // The configuration the application was built with (windows, package information, icon,
    // plugin settings, access tables). Lives as long as the handle.
    virtual const config::AppContext& context() const = 0;
    // The managed states, registered by type (`DriveState`, `PendingAuthState`, ...).
    virtual ManagedStates& states() = 0;

    // Windows, found by label. Each fails with "window not found: <label>" when there is no
    // such window.
    virtual bool has_window(std::string_view label) = 0;
    [[nodiscard]] virtual Outcome show_window(std::string_view label) = 0;
    [[nodiscard]] virtual Outcome hide_window(std::string_view label) = 0;
    [[nodiscard]] virtual Outcome unminimize_window(std::string_view label) = 0;
    [[nodiscard]] virtual Outcome focus_window(std::string_view label) = 0;
    // Runs `script` in the window's page; does not wait for its result.
    [[nodiscard]] virtual Outcome eval_in_window(std::string_view label,
                                                 std::string_view script) = 0;

    // Sends `event` with `payload` to every page that subscribed to it (local pages only).
    [[nodiscard]] virtual Outcome emit(std::string_view event, const common::Json& payload) = 0;
    // The same with a payload already written as JSON text: the pages receive the value it
    // denotes, its keys in the text's order. The default decodes it and calls `emit`.
    [[nodiscard]] virtual Outcome emit_json_text(std::string_view event,
                                                 std::string_view payload_json) {
        auto payload = common::parse_json_strict(payload_json);
        if (!payload) return std::unexpected(payload.error().message);
        return emit(event, *payload);
    }

    // The tray icon and its menu. `build_tray` keeps the tray alive under its id for the life of
    // the process. Menu items are found by their id in the menu of any tray.
    [[nodiscard]] virtual Outcome build_tray(TraySpec spec) = 0;
    virtual bool has_tray(std::string_view tray_id) = 0;
    [[nodiscard]] virtual Outcome set_tray_tooltip(std::string_view tray_id,
                                                   std::string_view text) = 0;
    [[nodiscard]] virtual Outcome set_menu_item_text(std::string_view item_id,
                                                     std::string_view text) = 0;
    [[nodiscard]] virtual Outcome set_menu_item_enabled(std::string_view item_id, bool enabled) = 0;

    // Opens a URL or a local path with the user's default application (never through a shell).
    [[nodiscard]] virtual Outcome open_url(std::string_view url) = 0;
    [[nodiscard]] virtual Outcome open_path(std::string_view path) = 0;
    // Shows a desktop notification.
    [[nodiscard]] virtual Outcome notify(std::string_view title, std::string_view body) = 0;

    // Registers the receiver of the `tirva` URLs that the application was launched with (the
    // deep-link plugin's opened-URL event); a later call replaces the former handler. Links that
    // arrive while the application runs come through the second launch instead.
    virtual void on_open_urls(OpenUrlsHandler handler) = 0;

    // Ends the event loop; the process then ends with `code`. Callable from any thread.
    virtual void exit(int code) = 0;

    // Runs `fn` on the main thread and waits for it; inline when already there. Fails at once
    // with "the event loop has ended" after the loop has ended.
    [[nodiscard]] virtual Outcome run_on_main(std::move_only_function<void()> fn) = 0;
    // Runs `body` as a detached task of its own, named `name`.
    virtual void spawn(std::string name, std::move_only_function<void()> body) = 0;
};

}  // namespace tirva::shell
