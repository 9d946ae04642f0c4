// The tray icon on the desktop: an ayatana AppIndicator with a GTK menu. The indicator takes an
// icon by name, not by pixels, so the icon is written as a PNG into a directory of ours that the
// indicator searches; it has no tooltip, so the tooltip text is kept here and shown as the
// indicator's title. A click on the icon opens the menu. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _AppIndicator AppIndicator;

namespace tirva::shell {

// One entry of the menu: a text item (`id` set) or a separator (`id` empty).
struct TrayMenuEntry {
    std::string id;
    std::string text;
    bool enabled = true;
    bool operator==(const TrayMenuEntry&) const = default;
};

// Pixels to show: RGBA, 8 bits a channel, rows top to bottom, not owned.
struct TrayIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct TrayIndicatorSpec {
    std::string id;
    std::vector<TrayMenuEntry> menu;
    std::string tooltip;
    std::optional<TrayIcon> icon;     // none: the indicator shows no image
    std::filesystem::path icon_dir;   // where the icon's PNG is written
    std::function<void(std::string_view item_id)> on_menu_event;
};

class TrayIndicator {
  public:
    // Builds the indicator and its menu. An icon that cannot be written leaves the indicator
    // without an image; that is not a failure.
    static std::expected<std::unique_ptr<TrayIndicator>, std::string> create(TrayIndicatorSpec spec);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    const std::string& id() const { return id_; }
    const std::string& tooltip() const { return tooltip_; }
    void set_tooltip(std::string_view text);

    bool has_item(std::string_view item_id) const;
    // Each fails with "menu item not found: <id>" for an id the menu does not have.
    std::expected<void, std::string> set_item_text(std::string_view item_id, std::string_view text);
    std::expected<void, std::string> set_item_enabled(std::string_view item_id, bool enabled);

    // What the menu shows now, read back from its widgets.
    std::vector<TrayMenuEntry> menu_entries() const;
    // Activates an item as a click would (tests).
    std::expected<void, std::string> activate(std::string_view item_id);
    AppIndicator* native() const { return indicator_; }

  private:
    struct Item;
    TrayIndicator() = default;
    Item* find(std::string_view item_id) const;

    std::string id_;
    std::string tooltip_;
    std::function<void(std::string_view)> on_menu_event_;
    AppIndicator* indicator_ = nullptr;
    void* menu_ = nullptr;  // the GtkMenu, owned
    std::vector<std::unique_ptr<Item>> items_;
};

// The trays of one application, found by id; menu items are found in the menu of any tray.
// Main thread only.
class TraySet {
  public:
    // Fails when a tray of that id exists or the indicator cannot be built.
    std::expected<void, std::string> build(TrayIndicatorSpec spec);
    bool has(std::string_view tray_id) const;
    std::expected<void, std::string> set_tooltip(std::string_view tray_id, std::string_view text);
    std::expected<void, std::string> set_item_text(std::string_view item_id, std::string_view text);
    std::expected<void, std::string> set_item_enabled(std::string_view item_id, bool enabled);
    const TrayIndicator* find(std::string_view tray_id) const;

  private:
    TrayIndicator* lookup(std::string_view tray_id) const;
    TrayIndicator* holding(std::string_view item_id) const;
    std::vector<std::unique_ptr<TrayIndicator>> trays_;
};

// The directory for the tray's icon from the environment's values: `$XDG_CACHE_HOME` when it is
// absolute, else `<home>/.cache`, then `application_id` and "tray"; nothing without either.
std::optional<std::filesystem::path> tray_icon_dir(std::optional<std::string_view> xdg_cache_home,
                                                   const std::optional<std::filesystem::path>& home,
                                                   std::string_view application_id);

}  // namespace tirva::shell
