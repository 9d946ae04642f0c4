/*
 * Puts a tray icon with a menu on the desktop and lets callers change its texts and items by id.
 * Creation encodes the pixels as a PNG on disk, gives the indicator the icon's name and directory,
 * then builds a GTK menu whose items report clicks to the spec's callback. A record per text item
 * ties its id to its widget; later changes look up the record and write to the widget, which holds
 * the current label and enabled state. A set of trays adds lookup by tray id and sends an item
 * change to the first tray that has the item. Changes to an unknown id return an error text.
 */
#include "tirva/shell/tray_indicator.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tirva::shell {
namespace {

// Shared by the single tray and the set, so a missing item gives the same text from both.
std::unexpected<std::string> item_missing(std::string_view item_id) {
    return std::unexpected("menu item not found: " + std::string(item_id));
}

// A file that cannot be opened gives nothing, which `write_icon` sees as different from the new
// bytes, so the first run writes the file.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The icon encoded as PNG, or nothing when the pixels do not form an image.
std::optional<std::string> encode_png(const TrayIcon& icon) {
    // Four bytes a pixel: a 2 by 2 icon needs 16, so one that brings 4 is refused before the
    // pixbuf could read past them. The width is widened first so that the product is not computed
    // in 32 bits.
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
        return std::nullopt;
    }
    // The pixbuf borrows the pixels and gets no function to free them. It is released before this
    // function returns, so the caller's span need not outlive the call.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    // The first null declines error details; the second ends the list of PNG options.
    const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return std::nullopt;
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

// Writes `<dir>/<name>.png` unless it already holds these bytes; a new file replaces the old one
// by a rename, so the indicator's host never reads half an icon. False when it cannot.
bool write_icon(const TrayIcon& icon, const std::filesystem::path& dir, std::string_view name) {
    const auto png = encode_png(icon);
    if (!png) return false;
    const auto file = dir / (std::string(name) + ".png");
    // Equal bytes leave the file untouched, so a restart with the same icon does not replace it.
    if (read_file(file) == png) return true;
    std::error_code error;
    // The error is not looked at here: without the directory the stream below fails to open, and
    // the flush check reports that.
    std::filesystem::create_directories(dir, error);
    // In the same directory as the target, so that the rename stays within one file system.
    const auto partial = dir / ("." + std::string(name) + ".png.partial");
    {
        // The inner block closes the stream before the rename; the flush shows a failed open or
        // write while the old icon is still in place.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << *png;
        if (!out.flush()) return false;
    }
    std::filesystem::rename(partial, file, error);
    return !error;
}

}  // namespace

// What the "activate" handler gets as its data. Held by unique_ptr, so its address stays the same
// while `items_` grows.
struct TrayIndicator::Item {
    TrayIndicator* owner;
    std::string id;
    GtkWidget* widget;  // owned by the menu
};

std::expected<std::unique_ptr<TrayIndicator>, std::string> TrayIndicator::create(
    TrayIndicatorSpec spec) {
    // The constructor is private, out of reach of make_unique. From here on, an early return
    // cleans up through the destructor, which accepts a null indicator or menu.
    std::unique_ptr<TrayIndicator> tray(new TrayIndicator());
    tray->id_ = spec.id;
    tray->tooltip_ = spec.tooltip;
    tray->on_menu_event_ = std::move(spec.on_menu_event);

    // The name without ".png": `write_icon` adds the extension, while the indicator looks the icon
    // up by the bare name. The id "drive-tray" gives "tirva-drive-tray".
    const std::string icon_name = "tirva-" + spec.id;
    const bool has_icon = spec.icon && write_icon(*spec.icon, spec.icon_dir, icon_name);
    tray->indicator_ = app_indicator_new_with_path(
        spec.id.c_str(), has_icon ? icon_name.c_str() : "",
        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, has_icon ? spec.icon_dir.c_str() : nullptr);
    if (tray->indicator_ == nullptr) {
        return std::unexpected("cannot create the tray icon " + spec.id);
    }

    GtkWidget* menu = gtk_menu_new();
    // A new widget has a floating reference; sinking it makes the reference ours, and the
    // destructor gives it back.
    g_object_ref_sink(menu);
    tray->menu_ = menu;
    for (const auto& entry : spec.menu) {
        // Separators get no record in `items_`. That is how `menu_entries` tells them apart, and
        // why looking up an empty id finds nothing.
        if (entry.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        // A plain label: no mnemonic, no accelerator, no check mark.
        GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(widget, entry.enabled);
        auto& item = *tray->items_.emplace_back(new Item{tray.get(), entry.id, widget});
        // The lambda captures nothing, so it can serve as a C callback; the record passed as data
        // leads back to the tray and its callback, which may be empty.
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             const auto* activated = static_cast<const Item*>(data);
                             if (activated->owner->on_menu_event_) {
                                 activated->owner->on_menu_event_(activated->id);
                             }
                         }),
                         &item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    // GTK 3 widgets start hidden; without this the entries would not appear.
    gtk_widget_show_all(menu);
    app_indicator_set_menu(tray->indicator_, GTK_MENU(menu));
    app_indicator_set_title(tray->indicator_, tray->tooltip_.c_str());
    // A new indicator is passive, that is, not shown. It is made active last, when its menu and
    // title are in place.
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

TrayIndicator::~TrayIndicator() {
    // The indicator lets go of the menu before the menu is destroyed. The item records are
    // members, freed after this body, so they outlast the handlers that point to them.
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(menu_));
        g_object_unref(menu_);
    }
}

void TrayIndicator::set_tooltip(std::string_view text) {
    // Stored first: the view need not end in a null byte, but the stored string does.
    tooltip_ = text;
    app_indicator_set_title(indicator_, tooltip_.c_str());
}

// A linear search; null for an unknown id, which the callers turn into an error or false.
TrayIndicator::Item* TrayIndicator::find(std::string_view item_id) const {
    const auto found = std::ranges::find(items_, item_id, [](const auto& item) {
        return std::string_view(item->id);
    });
    return found == items_.end() ? nullptr : found->get();
}

bool TrayIndicator::has_item(std::string_view item_id) const { return find(item_id) != nullptr; }

std::expected<void, std::string> TrayIndicator::set_item_text(std::string_view item_id,
                                                              std::string_view text) {
    Item* item = find(item_id);
    if (item == nullptr) return item_missing(item_id);
    // GTK keeps its own copy of the label, so the temporary string may go at once.
    gtk_menu_item_set_label(GTK_MENU_ITEM(item->widget), std::string(text).c_str());
    return {};
}

std::expected<void, std::string> TrayIndicator::set_item_enabled(std::string_view item_id,
                                                                 bool enabled) {
    Item* item = find(item_id);
    if (item == nullptr) return item_missing(item_id);
    gtk_widget_set_sensitive(item->widget, enabled);
    return {};
}

std::vector<TrayMenuEntry> TrayIndicator::menu_entries() const {
    std::vector<TrayMenuEntry> entries;
    // The list is ours to free, the widgets in it are not. It follows the menu's order, separators
    // included.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* child = children; child != nullptr; child = child->next) {
        auto* widget = static_cast<GtkWidget*>(child->data);
        const auto item = std::ranges::find(items_, widget, &Item::widget);
        if (item == items_.end()) {
            // A default entry stands for a separator, equal to the one the spec gave when that had
            // no text and was left enabled.
            entries.push_back({});
            continue;
        }
        entries.push_back({(*item)->id, gtk_menu_item_get_label(GTK_MENU_ITEM(widget)),
                           gtk_widget_get_sensitive(widget) != FALSE});
    }
    g_list_free(children);
    return entries;
}

std::expected<void, std::string> TrayIndicator::activate(std::string_view item_id) {
    Item* item = find(item_id);
    if (item == nullptr) return item_missing(item_id);
    // Emits the signal that a click emits, so the callback has run when this returns.
    gtk_menu_item_activate(GTK_MENU_ITEM(item->widget));
    return {};
}

std::expected<void, std::string> TraySet::build(TrayIndicatorSpec spec) {
    // Checked before creation, which would otherwise overwrite the existing tray's icon file,
    // since the file is named after the id.
    if (has(spec.id)) return std::unexpected("a tray with the id " + spec.id + " exists");
    auto tray = TrayIndicator::create(std::move(spec));
    if (!tray) return std::unexpected(std::move(tray).error());
    trays_.push_back(std::move(*tray));
    return {};
}

bool TraySet::has(std::string_view tray_id) const { return lookup(tray_id) != nullptr; }

const TrayIndicator* TraySet::find(std::string_view tray_id) const { return lookup(tray_id); }

// The result points at the tray itself, not into the vector, so it stays valid when more trays are
// built.
TrayIndicator* TraySet::lookup(std::string_view tray_id) const {
    const auto found = std::ranges::find(trays_, tray_id, [](const auto& tray) {
        return std::string_view(tray->id());
    });
    return found == trays_.end() ? nullptr : found->get();
}

std::expected<void, std::string> TraySet::set_tooltip(std::string_view tray_id,
                                                      std::string_view text) {
    TrayIndicator* tray = lookup(tray_id);
    if (tray == nullptr) return std::unexpected("tray not found: " + std::string(tray_id));
    tray->set_tooltip(text);
    return {};
}

// When two trays have an item of the same id, the one built first is found.
TrayIndicator* TraySet::holding(std::string_view item_id) const {
    const auto found = std::ranges::find_if(
        trays_, [&](const auto& tray) { return tray->has_item(item_id); });
    return found == trays_.end() ? nullptr : found->get();
}

std::expected<void, std::string> TraySet::set_item_text(std::string_view item_id,
                                                        std::string_view text) {
    TrayIndicator* tray = holding(item_id);
    if (tray == nullptr) return item_missing(item_id);
    return tray->set_item_text(item_id, text);
}

std::expected<void, std::string> TraySet::set_item_enabled(std::string_view item_id,
                                                           bool enabled) {
    TrayIndicator* tray = holding(item_id);
    if (tray == nullptr) return item_missing(item_id);
    return tray->set_item_enabled(item_id, enabled);
}

std::optional<std::filesystem::path> tray_icon_dir(std::optional<std::string_view> xdg_cache_home,
                                                   const std::optional<std::filesystem::path>& home,
                                                   std::string_view application_id) {
    std::filesystem::path cache;
    // An empty or relative value falls through to the home directory: "relative" with the home
    // "/home/u" and the application "app" gives "/home/u/.cache/app/tray".
    if (xdg_cache_home && xdg_cache_home->starts_with('/')) {
        cache = *xdg_cache_home;
    } else if (home) {
        cache = *home / ".cache";
    } else {
        return std::nullopt;
    }
    return cache / application_id / "tray";
}

}  // namespace tirva::shell
