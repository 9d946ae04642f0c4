// The application's built-in configuration: package information, the two window definitions
// and the plugin settings. Built once at start-up from constants; read-only afterwards.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/common/json.hpp"
#include "tirva/common/semver.hpp"
#include "tirva/common/url.hpp"
#include "tirva/config/deployment.hpp"

namespace tirva::config {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSettingsWindow = "drive-settings";

// One window with one web view. Sizes are logical pixels. Settings not listed here keep the
// desktop layer's defaults: no preset position, no maximum size, standard title bar, system theme.
struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // path into the embedded assets, without the leading '/'
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool visible = true;
    bool skip_taskbar = false;
    bool create = true;
    bool drag_drop_enabled = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool decorations = true;
    bool shadow = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;

    // The asset this window loads: "/" + url.
    std::string asset_path() const { return "/" + url; }
    common::OrderedJson to_json() const;
};

struct PackageInfo {
    std::string name;
    common::SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Plugin identifier -> that plugin's settings. A plugin without an entry runs on its defaults.
using PluginSettings = std::map<std::string, common::Json, std::less<>>;

struct Configuration {
    std::string product_name;
    std::string version;  // the text; `PackageInfo::version` holds it parsed
    std::string identifier;
    common::Url dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::vector<WindowConfig> windows;  // "main", then "drive-settings"
    PluginSettings plugins;

    // The window with this label, or null.
    const WindowConfig* window(std::string_view label) const;
    // The settings of this plugin, or null when it has none.
    const common::Json* plugin_settings(std::string_view plugin) const;
    common::OrderedJson to_json() const;
};

// The constant texts behind the configuration; tests replace single values to check that a
// bad constant stops the build of the context with the step's error.
struct ConfigurationTexts {
    std::string version = "0.24.0";
    std::string dev_url = "http://localhost:5173/";
};

// The two window definitions, in order.
std::vector<WindowConfig> window_configs();

// Builds the configuration. Fails when the development URL or the version text does not parse.
[[nodiscard]] std::expected<Configuration, std::string> build_configuration(
    const Deployment& deployment, const ConfigurationTexts& texts);

// Package information with the version parsed.
[[nodiscard]] std::expected<PackageInfo, std::string> build_package_info(
    const ConfigurationTexts& texts);

}  // namespace tirva::config
