/*
 * Runs setup_app against a fake application handle and checks what it leaves behind: the tray and
 * its registered item handles, the deep-link handler, the first-run welcome with its marker file,
 * and the delayed update check. Each test prepares a handle with start_app, calls setup_app, then
 * joins the spawned tasks before reading results. The fixture holds the data directory and the
 * recorded waits, so both outlast a single application and a second start can be compared with the
 * first. Separate tests cover the deep-link listener and the welcome text.
 */
#include "setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "first_run.hpp"
#include "hooks.hpp"
#include "tirva/app/tray_menu.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/shell/testing/fake_app_handle.hpp"
#include "tirva/testing/temp_dir.hpp"
#include "update_tasks.hpp"

namespace tirva::app {
namespace {

using shell::testing::FakeAppHandle;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A started application: the fake handle with an update service whose runs do nothing and whose
// start-up wait is recorded.
class SetupTest : public ::testing::Test {
  protected:
    // The UpdateService has to be managed before setup_app runs, since the start-up update task
    // uses it. Its sleep captures the fixture and returns at once, so a five-second delay is
    // recorded rather than waited for; the fixture must therefore outlive the tasks, which
    // join_tasks ensures.
    std::shared_ptr<FakeAppHandle> start_app() {
        auto app = std::make_shared<FakeAppHandle>();
        app->states().manage(std::make_shared<UpdateService>(UpdateService{
            .settings = std::unexpected(std::string("no updater in this test")),
            .restart = [](const std::filesystem::path&) {},
            .sleep =
                [this](std::chrono::seconds delay) {
                    common::Lock lock(mutex_);
                    waits_.push_back(delay);
                },
        }));
        return app;
    }
    std::vector<std::chrono::seconds> waits() {
        common::Lock lock(mutex_);
        return waits_;
    }
    DataDirResolver data_dir_resolver() {
        // The "share" directory is not created here, so its existence after a test shows whether
        // setup wrote anything.
        return [this] { return std::optional(data_.path() / "share"); };
    }

    tirva::testing::TempDir data_;
    common::Mutex mutex_;
    // Collects the delays of every application started within one test, in contrast to the
    // handle's own logs, which begin empty with each start_app.
    std::vector<std::chrono::seconds> waits_ TIRVA_GUARDED_BY(mutex_);
};

TEST_F(SetupTest, BuildsTheTrayWithItsTenEntriesAndRegistersLiveItemHandles) {
    const auto app = start_app();
    ASSERT_TRUE(setup_app(app, data_dir_resolver()));
    app->join_tasks();
    EXPECT_TRUE(app->open_urls_handler());  // the deep-link listener

    const auto trays = app->trays();
    ASSERT_EQ(trays.size(), 1u);
    EXPECT_EQ(trays[0].id, "drive-tray");
    EXPECT_EQ(trays[0].tooltip, "Tirva Drive");
    EXPECT_TRUE(trays[0].show_icon);
    EXPECT_TRUE(trays[0].on_menu_event);
    using E = shell::MenuEntry;
    // ElementsAre fixes number and order: seven items and three separators. The status entry alone
    // passes false, as it is only a line of text and not something to click.
    EXPECT_THAT(trays[0].menu,
                ElementsAre(E::item("drive-tray-status", "Tirva Drive — not signed in", false),
                            E::separator(),  //
                            E::item("drive-tray-open-app", "Open Tirva"),
                            E::item("drive-tray-open-folder", "Open Tirva Drive folder"),
                            E::item("drive-tray-pause-resume", "Pause syncing"),
                            E::separator(),  //
                            E::item("drive-tray-settings", "Settings…"),
                            E::item("drive-tray-check-updates", "Check for updates…"),
                            E::separator(),  //
                            E::item("drive-tray-quit", "Quit")));

    // Text and enabled state are changed through the registered handles and read back from the
    // application's own menu, which proves that the handles act on the live items and are not
    // copies.
    const auto items = app->states().get<TrayMenuItems>();
    ASSERT_TRUE(items);
    ASSERT_TRUE(items->status.set_text("Tirva Drive — idle"));
    ASSERT_TRUE(items->pause_resume.set_enabled(false));
    EXPECT_EQ(app->menu_item("drive-tray-status")->text, "Tirva Drive — idle");
    EXPECT_FALSE(app->menu_item("drive-tray-pause-resume")->enabled);
}

TEST_F(SetupTest, AHandleOutlivingTheApplicationFailsInsteadOfReachingIt) {
    // Declared outside the block so that the registered handles survive the application. They must
    // not keep it alive either: if they did, set_text would succeed instead of reporting that the
    // application has ended.
    std::shared_ptr<TrayMenuItems> items;
    {
        const auto app = start_app();
        ASSERT_TRUE(setup_app(app, data_dir_resolver()));
        app->join_tasks();
        items = app->states().get<TrayMenuItems>();
    }
    ASSERT_TRUE(items);
    EXPECT_EQ(items->status.set_text("late"),
              std::unexpected(std::string("the application has ended")));
}

TEST_F(SetupTest, ATrayFailureEndsSetupBeforeTheFirstRunAndTheUpdateCheck) {
    const auto app = start_app();
    app->fail_tray("no status notifier");
    EXPECT_EQ(setup_app(app, data_dir_resolver()),
              std::unexpected(std::string("no status notifier")));
    app->join_tasks();
    EXPECT_FALSE(app->states().get<TrayMenuItems>());
    EXPECT_THAT(app->window_ops(), IsEmpty());
    EXPECT_THAT(app->notifications(), IsEmpty());
    EXPECT_THAT(app->spawned(), IsEmpty());
    // The first run would have created this directory to hold its marker, so its absence shows
    // that setup stopped before that step.
    EXPECT_FALSE(std::filesystem::exists(data_ / "share"));
}

TEST(DeepLinkListenerTest, HandsOnEveryUrlInOrderOrDropsTheWholeEvent) {
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"tirva://drive-auth?code=a&state=b"}, {"tirva://drive-auth?code=a&state=b"}},
        {{"tirva://a", "https://b.example/"}, {"tirva://a", "https://b.example/"}},
        {{"tirva://a", "not a url"}, {}},
        {{"tirva://a", "/relative"}, {}},
        {{}, {}},
    };
    for (const auto& [opened, handled] : cases) {
        std::vector<std::string> links;
        deep_link_listener([&](const common::Url& url) { links.push_back(url.href()); })(opened);
        EXPECT_EQ(links, handled) << ::testing::PrintToString(opened);
    }
}

TEST(WelcomeTest, BodyIsTheExact228Bytes) {
    // The size counts UTF-8 bytes, not characters: the dash and the arrow take three bytes each,
    // and ô and the quotation marks take two.
    EXPECT_EQ(kWelcomeBody.size(), 228u);
    EXPECT_NE(kWelcomeBody.find("quand tu veux \u2014 Tirva"), std::string_view::npos);
    EXPECT_TRUE(kWelcomeBody.ends_with("l'ic\u00f4ne Tirva \u2192 \u00ab Open Tirva \u00bb."));
}

// Keeps two outcomes apart: an empty file gives an empty string, while a directory or a missing
// path gives nullopt. A path below a plain file also counts as missing.
std::optional<std::string> file_text(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One starting condition and what two successive starts must then do. The defaults describe a
// normal machine on which no welcome appears and no marker file is left, so a case names just its
// differences.
struct FirstRunCase {
    std::string name;
    std::function<void(const std::filesystem::path& share)> prepare;
    bool has_home = true;
    bool has_settings_window = true;
    bool window_ops_fail = false;
    std::vector<std::string> window_ops = {};  // at the first start
    int welcomes_first_start = 0;
    int welcomes_second_start = 0;
    std::optional<std::string> marker_after = std::nullopt;  // the marker's content, if a file
};

TEST_F(SetupTest, FirstRunShowsTheWelcomeUntilTheMarkerExists) {
    const std::vector<std::string> kShowSettings{"show drive-settings", "focus drive-settings"};
    const auto nothing = [](const std::filesystem::path&) {};
    const FirstRunCase cases[] = {
        {.name = "no marker, no data directory yet",
         .prepare = nothing,
         .window_ops = kShowSettings,
         .welcomes_first_start = 1,
         .welcomes_second_start = 0,
         .marker_after = "1"},
        {.name = "an empty marker",
         .prepare =
             [](const std::filesystem::path& share) {
                 std::filesystem::create_directories(share / "com.tirva.desktop");
                 // Existence alone counts as onboarded. The expected content stays "", which shows
                 // that setup does not rewrite a marker it finds.
                 std::ofstream(share / "com.tirva.desktop" / ".onboarded-v1");
             },
         .welcomes_first_start = 0,
         .welcomes_second_start = 0,
         .marker_after = ""},
        {.name = "a directory in the marker's place",
         .prepare =
             [](const std::filesystem::path& share) {
                 // Anything at the marker's path suppresses the welcome, even a directory;
                 // marker_after stays nullopt because file_text accepts regular files only.
                 std::filesystem::create_directories(share / "com.tirva.desktop" / ".onboarded-v1");
             },
         .welcomes_first_start = 0,
         .welcomes_second_start = 0},
        {.name = "a data directory that cannot be written",
         .prepare =
             [](const std::filesystem::path& share) {
                 std::filesystem::create_directories(share);
                 // A plain file where the marker's directory belongs makes writing the marker
                 // impossible. Nothing then remembers the first welcome, so the second start shows
                 // it again.
                 std::ofstream(share / "com.tirva.desktop") << "a file, not a directory";
             },
         .window_ops = kShowSettings,
         .welcomes_first_start = 1,
         .welcomes_second_start = 1},
        {.name = "no home directory",
         .prepare = nothing,
         .has_home = false,
         .welcomes_first_start = 0,
         .welcomes_second_start = 0},
        {.name = "no settings window",
         .prepare = nothing,
         .has_settings_window = false,
         .welcomes_first_start = 1,
         .welcomes_second_start = 0,
         .marker_after = "1"},
        {.name = "a settings window that refuses to show",
         .prepare = nothing,
         .window_ops_fail = true,
         .window_ops = kShowSettings,
         .welcomes_first_start = 1,
         .welcomes_second_start = 0,
         .marker_after = "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case but shared by its two starts, so the marker written by the first is
        // what the second finds.
        tirva::testing::TempDir data;
        const auto share = data.path() / "share";
        c.prepare(share);
        const DataDirResolver resolver = [&]() -> std::optional<std::filesystem::path> {
            // Without a data directory there is no place for a marker, and the expected result is
            // no welcome at all rather than one at every start.
            if (!c.has_home) return std::nullopt;
            return share;
        };
        // Each call builds a new application, leaving the files under share as the only link
        // between the two starts. Window faults are set before setup_app, because the first run
        // happens inside it.
        auto start = [&] {
            const auto app = start_app();
            if (!c.has_settings_window) app->remove_window("drive-settings");
            if (c.window_ops_fail) app->fail_window_ops("no display");
            EXPECT_TRUE(setup_app(app, resolver));
            app->join_tasks();
            EXPECT_EQ(app->trays().size(), 1u);
            // The update task must be spawned whatever became of the welcome, so trouble in the
            // first run cannot cancel the update check.
            EXPECT_THAT(app->spawned(), ElementsAre("updater_start_task"));
            return app;
        };

        const auto first = start();
        EXPECT_EQ(first->window_ops(), c.window_ops);
        const FakeAppHandle::Notification welcome{"Tirva Drive", std::string(kWelcomeBody)};
        // This constructor repeats the notification the given number of times; a count of 0 gives
        // an empty list, so unexpected notifications fail too.
        EXPECT_EQ(first->notifications(),
                  std::vector(static_cast<std::size_t>(c.welcomes_first_start), welcome));
        const auto second = start();
        EXPECT_EQ(second->notifications(),
                  std::vector(static_cast<std::size_t>(c.welcomes_second_start), welcome));

        const auto marker = share / "com.tirva.desktop" / ".onboarded-v1";
        EXPECT_EQ(file_text(marker), c.marker_after);
    }
    // Every start, first run or not, waits five seconds before its update check.
    EXPECT_EQ(waits(),
              std::vector<std::chrono::seconds>(2 * std::size(cases), kStartupUpdateDelay));
}

}  // namespace
}  // namespace tirva::app
