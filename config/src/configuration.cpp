/*
 * Builds the program's fixed settings: its identity, its two windows and the plugin settings that
 * depend on the deployment. build_configuration puts them together from the deployment and the
 * given texts, and build_package_info makes the package data from the same version text. The
 * to_json methods write the result with a fixed key order, and the lookup methods return pointers
 * into the configuration that are null when nothing is found.
 */
#include "tirva/config/configuration.hpp"

#include <fmt/format.h>

#include "tirva/common/try.hpp"

namespace tirva::config {
namespace {

using common::Json;
using common::OrderedJson;

// Gives {"desktop": [{"schemes": ["tirva"]}]}. Both lists have a single entry and must stay
// arrays, hence the explicit Json::array.
Json deep_link_settings() {
    return Json{{"desktop", Json::array({Json{{"schemes", Json::array({"tirva"})}}})}};
}

// The host is joined into the URL unchecked, so validate_deployment has to run first, as
// build_context makes sure.
Json updater_settings(const Deployment& deployment) {
    return Json{{"endpoints", Json::array({"https://" + deployment.update_host + "/latest.json"})},
                {"pubkey", deployment.updater_pubkey}};
}

// Sets only what differs between the two windows; the other fields keep the defaults of
// WindowConfig. The arguments go by position, with the size before the minimum size and visible
// before skip_taskbar, and a swap would still compile.
WindowConfig window(std::string label, std::string title, std::string url, double width,
                    double height, double min_width, double min_height, bool visible,
                    bool skip_taskbar) {
    WindowConfig config;
    config.label = std::move(label);
    config.title = std::move(title);
    config.url = std::move(url);
    config.width = width;
    config.height = height;
    config.min_width = min_width;
    config.min_height = min_height;
    config.visible = visible;
    config.skip_taskbar = skip_taskbar;
    return config;
}

// An unset value becomes null instead of being left out, so each window object has the same keys.
OrderedJson optional_number(const std::optional<double>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

OrderedJson WindowConfig::to_json() const {
    // OrderedJson keeps the order of insertion, so moving a line here changes the output.
    return OrderedJson{
        {"label", label},
        {"title", title},
        {"url", url},
        {"width", width},
        {"height", height},
        {"minWidth", optional_number(min_width)},
        {"minHeight", optional_number(min_height)},
        {"maxWidth", optional_number(max_width)},
        {"maxHeight", optional_number(max_height)},
        {"x", optional_number(x)},
        {"y", optional_number(y)},
        {"visible", visible},
        {"skipTaskbar", skip_taskbar},
        {"create", create},
        {"dragDropEnabled", drag_drop_enabled},
        {"resizable", resizable},
        {"maximizable", maximizable},
        {"minimizable", minimizable},
        {"closable", closable},
        {"focus", focus},
        {"focusable", focusable},
        {"decorations", decorations},
        {"shadow", shadow},
        {"center", center},
        {"fullscreen", fullscreen},
        {"maximized", maximized},
        {"transparent", transparent},
        {"alwaysOnTop", always_on_top},
        {"alwaysOnBottom", always_on_bottom},
        {"visibleOnAllWorkspaces", visible_on_all_workspaces},
        {"contentProtected", content_protected},
        {"hiddenTitle", hidden_title},
        {"acceptFirstMouse", accept_first_mouse},
    };
}

// Gives the first window with this label, or null. The pointer no longer holds once the windows
// vector is changed or the configuration is moved or destroyed.
const WindowConfig* Configuration::window(std::string_view label) const {
    for (const auto& config : windows)
        if (config.label == label) return &config;
    return nullptr;
}

const Json* Configuration::plugin_settings(std::string_view plugin) const {
    const auto found = plugins.find(plugin);
    return found == plugins.end() ? nullptr : &found->second;
}

OrderedJson Configuration::to_json() const {
    auto window_list = OrderedJson::array();
    for (const auto& config : windows) window_list.push_back(config.to_json());
    auto plugin_map = OrderedJson::object();
    // The settings are held in the other JSON type and are carried over through text.
    for (const auto& [name, value] : plugins) plugin_map[name] = OrderedJson::parse(value.dump());
    return OrderedJson{
        {"productName", product_name},   {"version", version},
        {"identifier", identifier},      {"devUrl", dev_url.href()},
        {"frontendDist", frontend_dist}, {"icons", bundle_icons},
        {"windows", window_list},        {"plugins", plugin_map},
    };
}

// The main window opens visible at 1200 x 800 and shrinks to no less than 800 x 600. The settings
// window is 480 x 640, at least 380 x 480, and starts hidden and off the taskbar, so it has to be
// shown by a later call.
std::vector<WindowConfig> window_configs() {
    return {
        window(std::string(kMainWindow), "Tirva", "index.html", 1200, 800, 800, 600, true, false),
        window(std::string(kSettingsWindow), "Tirva Drive", "drive/index.html", 480, 640, 380, 480,
               false, true),
    };
}

// Only the development URL can make this fail. The version is copied as plain text, so a malformed
// one passes here and is refused by build_package_info.
std::expected<Configuration, std::string> build_configuration(const Deployment& deployment,
                                                              const ConfigurationTexts& texts) {
    auto dev_url = common::Url::parse(texts.dev_url);
    if (!dev_url)
        return std::unexpected(fmt::format("invalid development URL \"{}\": {}", texts.dev_url,
                                           dev_url.error().message));
    return Configuration{
        .product_name = std::string(kProductName),
        .version = texts.version,
        .identifier = std::string(kIdentifier),
        .dev_url = std::move(*dev_url),
        .frontend_dist = "../dist-remote",
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"},
        .windows = window_configs(),
        .plugins = {{"deep-link", deep_link_settings()}, {"updater", updater_settings(deployment)}},
    };
}

std::expected<PackageInfo, std::string> build_package_info(const ConfigurationTexts& texts) {
    // A version that does not parse ends the function here with the parser's message.
    auto version = TIRVA_TRY(common::parse_semver(texts.version));
    return PackageInfo{
        .name = std::string(kProductName),
        .version = std::move(version),
        .authors = "Pelora",
        .description = "Tirva Desktop - AI-powered workspace",
        .package_name = "tirva-desktop",
    };
}

}  // namespace tirva::config
