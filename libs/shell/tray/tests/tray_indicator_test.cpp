/*
 * Checks the tray against the real AppIndicator and GTK libraries: what the indicator reports,
 * what the menu's widgets hold and which icon file is on disk. The fixture builds trays from one
 * sample spec, keeps the icon files in a temporary directory and records the ids of activated
 * items. Its tests are skipped where GTK cannot open a display. The test of the cache directory is
 * a plain one, since it works on values alone.
 */
#include "tirva/shell/tray_indicator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include "tirva/config/window_icon.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::shell {
namespace {

using ::testing::ElementsAre;

// The tests rely on the order: index 0 is the status item, 2 is "Open Tirva" and the last is
// "Quit". The empty entries are separators.
const std::vector<TrayMenuEntry> kMenu = {
    {"drive-tray-status", "Tirva Drive — not signed in", false},
    {},
    {"drive-tray-open-app", "Open Tirva", true},
    {"drive-tray-settings", "Settings…", true},
    {},
    {"drive-tray-quit", "Quit", true},
};

class TrayIndicatorTest : public ::testing::Test {
  protected:
    // A skip in SetUp also keeps the test's body from running, so no widget is made without a
    // display.
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }

    // The callback holds `this`, so a tray must not outlive the fixture; the tests keep their
    // trays in local variables or temporaries.
    TrayIndicatorSpec spec(std::optional<TrayIcon> icon) {
        return TrayIndicatorSpec{
            .id = "drive-tray",
            .menu = kMenu,
            .tooltip = "Tirva Drive",
            .icon = icon,
            .icon_dir = dir_ / "cache/tray",
            .on_menu_event = [this](std::string_view id) { activated_.emplace_back(id); },
        };
    }
    static TrayIcon window_icon() {
        const auto image = config::default_window_icon();
        return {image.rgba, image.width, image.height};
    }
    // The ASSERT macros need a function that returns void, so a failure is recorded here and null
    // returned; callers assert on the pointer.
    std::unique_ptr<TrayIndicator> build(std::optional<TrayIcon> icon) {
        auto tray = TrayIndicator::create(spec(icon));
        if (!tray) ADD_FAILURE() << tray.error();
        return tray ? std::move(*tray) : nullptr;
    }

    tirva::testing::TempDir dir_;
    std::vector<std::string> activated_;
};

TEST_F(TrayIndicatorTest, ShowsItsMenuTitleAndTheIconWrittenAsAPng) {
    const auto tray = build(window_icon());
    ASSERT_TRUE(tray);
    AppIndicator* indicator = tray->native();
    EXPECT_STREQ(app_indicator_get_id(indicator), "drive-tray");
    EXPECT_STREQ(app_indicator_get_title(indicator), "Tirva Drive");
    EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
    // The bare name, without directory or extension; the indicator finds the file through the
    // theme path checked next.
    EXPECT_STREQ(app_indicator_get_icon(indicator), "tirva-drive-tray");
    EXPECT_EQ(std::filesystem::path(app_indicator_get_icon_theme_path(indicator)),
              dir_ / "cache/tray");
    EXPECT_NE(app_indicator_get_menu(indicator), nullptr);
    // Read back from the widgets, so this covers order, separators, labels and enabled states
    // together.
    EXPECT_EQ(tray->menu_entries(), kMenu);

    // The PNG holds the icon's own pixels, alpha included.
    GError* error = nullptr;
    GdkPixbuf* png =
        gdk_pixbuf_new_from_file((dir_ / "cache/tray/tirva-drive-tray.png").c_str(), &error);
    ASSERT_NE(png, nullptr) << (error ? error->message : "");
    const auto icon = window_icon();
    EXPECT_EQ(gdk_pixbuf_get_width(png), static_cast<int>(icon.width));
    EXPECT_EQ(gdk_pixbuf_get_height(png), static_cast<int>(icon.height));
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
    // Pixbuf rows may carry padding. With exactly four bytes a pixel in a row there is none, so
    // the pixels can be compared below as one run.
    ASSERT_EQ(gdk_pixbuf_get_rowstride(png), static_cast<int>(icon.width * 4));
    const std::span<const guint8> pixels(gdk_pixbuf_read_pixels(png), icon.rgba.size());
    EXPECT_TRUE(std::ranges::equal(pixels, icon.rgba));
    g_object_unref(png);
}

TEST_F(TrayIndicatorTest, ItemsReportTheirIdAndChangeInPlace) {
    const auto tray = build(std::nullopt);
    ASSERT_TRUE(tray);
    // The signal is handled within the call, so `activated_` is filled without turning an event
    // loop.
    ASSERT_TRUE(tray->activate("drive-tray-settings"));
    ASSERT_TRUE(tray->activate("drive-tray-quit"));
    EXPECT_THAT(activated_, ElementsAre("drive-tray-settings", "drive-tray-quit"));

    ASSERT_TRUE(tray->set_item_text("drive-tray-status", "Tirva Drive — idle"));
    ASSERT_TRUE(tray->set_item_enabled("drive-tray-open-app", false));
    tray->set_tooltip("Tirva Drive — idle");
    // Starts from the original menu and changes two fields, so the comparison also shows that the
    // other entries stayed as they were.
    auto expected = kMenu;
    expected[0].text = "Tirva Drive — idle";
    expected[2].enabled = false;
    EXPECT_EQ(tray->menu_entries(), expected);
    EXPECT_EQ(tray->tooltip(), "Tirva Drive — idle");
    EXPECT_STREQ(app_indicator_get_title(tray->native()), "Tirva Drive — idle");

    EXPECT_EQ(tray->set_item_text("drive-tray-nothing", "x"),
              std::unexpected(std::string("menu item not found: drive-tray-nothing")));
    // The menu has separators, whose id is empty, yet an empty id must not find one of them.
    EXPECT_FALSE(tray->activate(""));
}

TEST_F(TrayIndicatorTest, WithoutAnIconNoImageIsSetAndNothingIsWritten) {
    const auto tray = build(std::nullopt);
    ASSERT_TRUE(tray);
    EXPECT_STREQ(app_indicator_get_icon(tray->native()), "");
    // Not even the parent directory: without an icon `write_icon` is not called, and the
    // directories are created there.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "cache"));
    EXPECT_EQ(tray->menu_entries(), kMenu);
}

TEST_F(TrayIndicatorTest, TheIconFileIsRewrittenOnlyWhenItsPixelsChange) {
    const auto file = dir_ / "cache/tray/tirva-drive-tray.png";
    // Tells whether the file was replaced, not just whether its content is the same. A rewrite
    // renames a new file over the old one, which changes the inode; 0 stands for a missing file.
    const auto inode = [&] {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    ASSERT_TRUE(build(window_icon()));
    const auto first = inode();
    ASSERT_NE(first, 0u);
    // The same pixels encode to the same bytes, so the second tray finds the file up to date and
    // leaves it alone.
    ASSERT_TRUE(build(window_icon()));
    EXPECT_EQ(inode(), first);

    // One opaque red pixel: four bytes, enough for 1 by 1. Below, the same four bytes are passed
    // as 2 by 2, which would need 16.
    const std::vector<std::uint8_t> red = {255, 0, 0, 255};
    ASSERT_TRUE(build(TrayIcon{red, 1, 1}));
    // The new file was written while the old one still existed, so it cannot have been given the
    // same inode.
    EXPECT_NE(inode(), first);
    // One entry means that the rename also took the partial file away.
    EXPECT_THAT(std::vector(std::filesystem::directory_iterator(dir_ / "cache/tray"),
                            std::filesystem::directory_iterator{}),
                ::testing::SizeIs(1));

    // Pixels that do not make an image: no image, and the tray still works.
    const auto broken = build(TrayIcon{red, 2, 2});
    ASSERT_TRUE(broken);
    EXPECT_STREQ(app_indicator_get_icon(broken->native()), "");
}

TEST_F(TrayIndicatorTest, ATraySetFindsTraysByIdAndItemsInAnyTray) {
    TraySet trays;
    ASSERT_TRUE(trays.build(spec(std::nullopt)));
    // A second tray with its own id and a menu of one item that the first tray lacks, so each item
    // id below belongs to a single tray.
    auto other = spec(std::nullopt);
    other.id = "other-tray";
    other.menu = {{"other-item", "Other", true}};
    ASSERT_TRUE(trays.build(other));
    // The error names the id, and the first tray stays in the set, as the later checks on
    // "drive-tray" show.
    EXPECT_EQ(trays.build(spec(std::nullopt)),
              std::unexpected(std::string("a tray with the id drive-tray exists")));

    // No tray id is given: the set finds the tray through the item.
    ASSERT_TRUE(trays.set_item_text("other-item", "Changed"));
    ASSERT_TRUE(trays.set_item_enabled("drive-tray-quit", false));
    ASSERT_TRUE(trays.set_tooltip("other-tray", "Other tooltip"));
    EXPECT_THAT(trays.find("other-tray")->menu_entries(),
                ElementsAre(TrayMenuEntry{"other-item", "Changed", true}));
    // The last entry is "Quit", disabled above through the set.
    EXPECT_FALSE(trays.find("drive-tray")->menu_entries().back().enabled);
    EXPECT_EQ(trays.find("other-tray")->tooltip(), "Other tooltip");
    // A new tooltip on one tray leaves the other's as it was.
    EXPECT_EQ(trays.find("drive-tray")->tooltip(), "Tirva Drive");

    EXPECT_TRUE(trays.has("drive-tray"));
    EXPECT_FALSE(trays.has("missing"));
    EXPECT_EQ(trays.set_tooltip("missing", "x"),
              std::unexpected(std::string("tray not found: missing")));
    EXPECT_EQ(trays.set_item_enabled("missing", true),
              std::unexpected(std::string("menu item not found: missing")));
}

TEST(TrayIconDirTest, UsesAnAbsoluteCacheHomeElseTheHomeCache) {
    const std::filesystem::path home = "/home/u";
    EXPECT_EQ(tray_icon_dir("/c", home, "com.tirva.desktop"), "/c/com.tirva.desktop/tray");
    // A relative and an empty value count as not set, so both give the same path as no value at
    // all.
    EXPECT_EQ(tray_icon_dir("relative", home, "app"), "/home/u/.cache/app/tray");
    EXPECT_EQ(tray_icon_dir("", home, "app"), "/home/u/.cache/app/tray");
    EXPECT_EQ(tray_icon_dir(std::nullopt, home, "app"), "/home/u/.cache/app/tray");
    // With an absolute cache directory the home is not needed; with neither there is no path to
    // give.
    EXPECT_EQ(tray_icon_dir("/c", std::nullopt, "app"), "/c/app/tray");
    EXPECT_EQ(tray_icon_dir(std::nullopt, std::nullopt, "app"), std::nullopt);
}

}  // namespace
}  // namespace tirva::shell
