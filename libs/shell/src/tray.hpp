// A tray icon with its menu (an application indicator and a GTK menu). The indicator has no
// tooltip of its own: the tooltip is kept here and shown as the indicator's title. Main thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tirva/config/window_icon.hpp"
#include "tirva/shell/app_handle.hpp"

typedef struct _AppIndicator AppIndicator;

namespace tirva::shell {

class Tray {
  public:
    // `icon_dir` receives the icon as a PNG file named after the tray, rewritten only when its
    // bytes change; the indicator shows that file. No icon is set when `icon` is empty or
    // cannot be written.
    Tray(TraySpec spec, const config::Image& icon, const std::filesystem::path& icon_dir);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    const std::string& id() const { return id_; }
    void set_tooltip(std::string_view text);
    const std::string& tooltip() const { return tooltip_; }
    // The menu item with this id, or null.
    GtkMenuItem* item(std::string_view id) const;
    AppIndicator* indicator() const { return indicator_; }
    GtkMenu* menu() const { return GTK_MENU(menu_); }

  private:
    static void on_activate(GtkMenuItem* item, Tray* self);

    std::string id_;
    std::string tooltip_;
    MenuEventHandler on_menu_event_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkMenuItem*, std::less<>> items_;
};

}  // namespace tirva::shell
