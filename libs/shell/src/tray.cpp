#include "tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "gobject_ptr.hpp"
#include "tirva/common/atomic_file.hpp"
#include "tirva/common/file_io.hpp"

namespace tirva::shell {
namespace {

// The icon encoded as PNG, or nothing when its pixels do not form an image.
std::optional<std::string> encode_png(const config::Image& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
        return std::nullopt;
    }
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon.width), static_cast<int>(icon.height),
        static_cast<int>(icon.width * 4), nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) {
        return std::nullopt;
    }
    const GCharPtr owned(buffer);
    return std::string(buffer, size);
}

// Writes the icon as "<dir>/<name>.png" unless the file already holds these bytes; a new file
// replaces the old one whole, so the indicator's host never reads half an icon. The file's
// absolute path, or nothing when it cannot be written.
std::optional<std::filesystem::path> write_icon(const config::Image& icon,
                                                const std::filesystem::path& dir,
                                                const std::string& name) {
    const auto png = encode_png(icon);
    if (!png) return std::nullopt;
    std::error_code error;
    const auto file = std::filesystem::absolute(dir / (name + ".png"), error);
    if (error) return std::nullopt;
    if (const auto held = common::read_whole_file(file, png->size()); held && *held == *png) {
        return file;
    }
    std::filesystem::create_directories(file.parent_path(), error);
    if (!common::write_file_atomically(file, *png)) return std::nullopt;
    return file;
}

}  // namespace

Tray::Tray(TraySpec spec, const config::Image& icon, const std::filesystem::path& icon_dir)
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

    // The icon is named by its file's absolute path and the indicator gets no icon theme path:
    // with a theme path set, the indicator library's fallback to a status icon (taken when no
    // tray host is on the session bus) reads past the end of the icon theme's search path list
    // and can crash the process.
    const auto icon_file =
        spec.show_icon ? write_icon(icon, icon_dir, id_) : std::optional<std::filesystem::path>();
    indicator_ = app_indicator_new(id_.c_str(), icon_file ? icon_file->c_str() : "",
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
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
