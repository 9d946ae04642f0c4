// The application's tray on a real indicator and GTK menu (run by tests/desktop/run-display-tests).
#include "tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tirva/app/tray_menu.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::shell {
namespace {

using ::testing::ElementsAre;

// What the menu shows, read back from its widgets.
std::vector<MenuEntry> shown_entries(const Tray& tray) {
    std::vector<MenuEntry> entries;
    // The list nodes belong to the caller and the widgets to the menu, so g_list_free below
    // releases the nodes alone.
    GList* children = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
    for (GList* child = children; child != nullptr; child = child->next) {
        auto* widget = static_cast<GtkWidget*>(child->data);
        // A separator is a menu item too, so it has to be recognized before the general case,
        // where it would be read as an entry with no id.
        if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
            entries.push_back(MenuEntry::separator());
            continue;
        }
        // The id is read from the data attached to the widget. A widget without one becomes "?",
        // so the comparison with the expected entries fails visibly instead of building a string
        // from null.
        const auto* id =
            static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "tirva-item-id"));
        entries.push_back(MenuEntry::item(id ? id : "?",
                                          gtk_menu_item_get_label(GTK_MENU_ITEM(widget)),
                                          gtk_widget_get_sensitive(widget) != FALSE));
    }
    g_list_free(children);
    return entries;
}

// Returns 0 when the file cannot be examined. The inode number shows whether a file was replaced
// by a new one, which equal contents would not reveal.
ino_t inode_of(const std::filesystem::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

using Fallback = GtkStatusIcon* (*)(AppIndicator*);

// Wraps the indicator class's fallback once, so that each indicator keeps the status icon its
// fallback made as its data "test-status-icon".
void record_fallbacks() {
    static Fallback library_fallback = nullptr;
    // The patched class serves the rest of the process. A second pass would store the wrapper as
    // the library's own function, and the wrapper would then call itself without end.
    if (library_fallback != nullptr) return;
    auto* indicator_class = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    library_fallback = indicator_class->fallback;
    // A class slot holds a plain function pointer, so the lambda captures nothing and reaches the
    // original through the static variable. It returns the library's result unchanged.
    indicator_class->fallback = [](AppIndicator* indicator) {
        GtkStatusIcon* status_icon = library_fallback(indicator);
        g_object_set_data(G_OBJECT(indicator), "test-status-icon", status_icon);
        return status_icon;
    };
}

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no widget is created without
        // a display.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }
    std::unique_ptr<Tray> build(const config::Image& icon, bool show_icon = true) {
        // Activated ids are collected in order in the fixture, so a tray must not outlive the test
        // that built it.
        auto spec = app::tray_spec([this](std::string_view id) { activated_.emplace_back(id); });
        spec.show_icon = show_icon;
        return std::make_unique<Tray>(std::move(spec), icon, icon_dir());
    }
    // The fixture does not create this folder, so a test can take its absence as proof that no
    // icon was written.
    std::filesystem::path icon_dir() const { return dir_ / "cache/tray"; }
    std::filesystem::path icon_file() const { return icon_dir() / "drive-tray.png"; }

    tirva::testing::TempDir dir_;
    std::vector<std::string> activated_;
};

TEST_F(TrayTest, TheIndicatorShowsTheApplicationMenuItsTitleAndTheWindowIcon) {
    const auto icon = config::default_window_icon();
    const auto tray = build(icon);
    AppIndicator* indicator = tray->indicator();
    EXPECT_STREQ(app_indicator_get_id(indicator), "drive-tray");
    EXPECT_STREQ(app_indicator_get_title(indicator), "Tirva Drive");
    EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
    EXPECT_EQ(app_indicator_get_menu(indicator), tray->menu());
    EXPECT_EQ(std::filesystem::path(app_indicator_get_icon(indicator)), icon_file());
    EXPECT_EQ(shown_entries(*tray), app::tray_menu_entries());

    // The PNG holds the icon's own pixels, alpha included.
    GError* error = nullptr;
    GdkPixbuf* png = gdk_pixbuf_new_from_file(icon_file().c_str(), &error);
    // The lines below read through the pointer, so a failed load has to end the test here, with
    // the loader's message.
    ASSERT_NE(png, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(png), static_cast<int>(icon.width));
    EXPECT_EQ(gdk_pixbuf_get_height(png), static_cast<int>(icon.height));
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
    // One flat comparison works only if rows have no padding. A width of 32 must give a stride of
    // 128 bytes; a longer stride would shift each row after the first.
    ASSERT_EQ(gdk_pixbuf_get_rowstride(png), static_cast<int>(icon.width * 4));
    const std::span<const guint8> pixels(gdk_pixbuf_read_pixels(png), icon.rgba.size());
    EXPECT_TRUE(std::ranges::equal(pixels, icon.rgba));
    g_object_unref(png);
}

// The test's session bus has no tray host, so the indicator falls back to a status icon of its
// own. The status icon shows the icon file itself: given an icon theme path instead, that
// fallback reads past the end of the icon theme's search path list, which ends the sanitizer
// build's process.
TEST_F(TrayTest, WithoutATrayHostTheIndicatorFallsBackToAStatusIconShowingTheIcon) {
    record_fallbacks();
    const auto icon = config::default_window_icon();
    const auto tray = build(icon);
    GObject* indicator = G_OBJECT(tray->indicator());
    // The fallback is made from the main loop, which nothing else runs here. The test turns it by
    // hand without blocking and stops as soon as the icon appears; 20 seconds is only the limit
    // for failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_object_get_data(indicator, "test-status-icon") == nullptr &&
           std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto* status_icon =
        static_cast<GtkStatusIcon*>(g_object_get_data(indicator, "test-status-icon"));
    ASSERT_NE(status_icon, nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    ASSERT_EQ(gtk_status_icon_get_storage_type(status_icon), GTK_IMAGE_PIXBUF);
    // The pixbuf still belongs to the status icon and is not unreferenced. The storage type is
    // asserted first because only an icon held as a pixbuf has one to return.
    GdkPixbuf* shown = gtk_status_icon_get_pixbuf(status_icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_EQ(gdk_pixbuf_get_width(shown), static_cast<int>(icon.width));
    EXPECT_EQ(gdk_pixbuf_get_height(shown), static_cast<int>(icon.height));
}

TEST_F(TrayTest, ActivatedItemsReportTheirIdAndTextsChangeInPlace) {
    const auto tray = build(config::default_window_icon());
    // Activation emits the signal directly, so the handler has run when the call returns and no
    // main loop is needed.
    gtk_menu_item_activate(tray->item("drive-tray-settings"));
    gtk_menu_item_activate(tray->item("drive-tray-quit"));
    EXPECT_THAT(activated_, ElementsAre("drive-tray-settings", "drive-tray-quit"));
    EXPECT_EQ(tray->item("drive-tray-missing"), nullptr);

    tray->set_tooltip("Tirva Drive — idle");
    EXPECT_EQ(tray->tooltip(), "Tirva Drive — idle");
    // The new text must reach the indicator's title as well as the stored tooltip.
    EXPECT_STREQ(app_indicator_get_title(tray->indicator()), "Tirva Drive — idle");
}

TEST_F(TrayTest, WithoutAnImageNothingIsWrittenAndTheMenuStillWorks) {
    // Four bytes make one RGBA pixel, while the image below claims 2 by 2 and would need 16.
    const std::vector<std::uint8_t> too_few = {255, 0, 0, 255};
    const std::pair<std::string, std::unique_ptr<Tray>> cases[] = {
        {"icon not shown", build(config::default_window_icon(), false)},
        {"no pixels", build(config::Image{})},
        {"pixels that make no image", build(config::Image{too_few, 2, 2})},
    };
    for (const auto& [why, tray] : cases) {
        // Each case ends the same way: the indicator has an empty icon name and the menu is
        // complete.
        EXPECT_STREQ(app_indicator_get_icon(tray->indicator()), "") << why;
        EXPECT_EQ(shown_entries(*tray), app::tray_menu_entries()) << why;
    }
    // Even the folder is missing, so none of the three cases got as far as preparing a place for
    // the file.
    EXPECT_FALSE(std::filesystem::exists(icon_dir()));
}

TEST_F(TrayTest, TheIconFileIsRewrittenOnlyWhenItsPixelsChange) {
    // The returned tray is dropped at once, so each build starts without a living tray and finds
    // only the file left on disk.
    build(config::default_window_icon());
    const auto first = inode_of(icon_file());
    // Rules out 0, the value for a missing file: two missing files would otherwise pass as an
    // unchanged one.
    ASSERT_NE(first, 0u);
    build(config::default_window_icon());
    EXPECT_EQ(inode_of(icon_file()), first);

    const std::vector<std::uint8_t> red = {255, 0, 0, 255};
    build(config::Image{red, 1, 1});
    // A new inode means that a new file took the old one's place; writing into the existing file
    // would have kept the number.
    EXPECT_NE(inode_of(icon_file()), first);
    // Exactly one entry may remain, so replacing the icon leaves neither an older copy nor a
    // temporary file beside it.
    EXPECT_THAT(std::vector(std::filesystem::directory_iterator(icon_dir()),
                            std::filesystem::directory_iterator{}),
                ::testing::SizeIs(1));
}

}  // namespace
}  // namespace tirva::shell
