#include "tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include "gobject_ptr.hpp"

namespace tirva::shell {
namespace {

// Writes the icon as "<dir>/<name>.png"; false when it cannot.
bool write_icon(const config::Image& icon, const std::filesystem::path& dir,
                const std::string& name) {
    if (icon.rgba.empty()) return false;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon.width), static_cast<int>(icon.height),
        static_cast<int>(icon.width * 4), nullptr, nullptr));
    const auto path = (dir / (name + ".png")).string();
    return gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", nullptr, nullptr) == TRUE;
}

}  // namespace

Tray::Tray(app::TraySpec spec, const config::Image& icon, const std::filesystem::path& icon_dir)
    : id_(std::move(spec.id)),
      tooltip_(std::move(spec.tooltip)),
      on_menu_event_(std::move(spec.on_menu_event)) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& entry : spec.menu) {
        GtkWidget* widget = nullptr;
        if (entry.is_separator()) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(widget, entry.enabled);
            items_.emplace(entry.id, GTK_MENU_ITEM(widget));
            g_object_set_data_full(G_OBJECT(widget), "tirva-item-id", g_strdup(entry.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(&Tray::on_activate), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(menu_);

    const bool has_icon = spec.show_icon && write_icon(icon, icon_dir, id_);
    indicator_ = app_indicator_new(id_.c_str(), has_icon ? id_.c_str() : "",
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (has_icon) app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
    app_indicator_set_title(indicator_, tooltip_.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
    for (const auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

void Tray::set_tooltip(std::string_view text) {
    tooltip_ = text;
    app_indicator_set_title(indicator_, tooltip_.c_str());
}

GtkMenuItem* Tray::item(std::string_view id) const {
    const auto found = items_.find(id);
    return found == items_.end() ? nullptr : found->second;
}

void Tray::on_activate(GtkMenuItem* item, Tray* self) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tirva-item-id"));
    if (id != nullptr && self->on_menu_event_) self->on_menu_event_(id);
}

}  // namespace tirva::shell
