/*
 * Runs the hooks for a second launch, for showing the main window and for window events against a
 * FakeAppHandle, and judges them by its log of window operations. Operations told to fail are
 * still logged, so the log also shows that one failed step does not stop the next.
 */
#include "hooks.hpp"

#include <gtest/gtest.h>

#include "tirva/shell/testing/fake_app_handle.hpp"

namespace tirva::app {
namespace {

using shell::testing::FakeAppHandle;

// The comparison is ordered: show must come first, then unminimize, then focus.
const std::vector<std::string> kShowMain{"show main", "unminimize main", "focus main"};

struct SecondLaunchCase {
    std::vector<std::string> args;
    std::vector<std::string> links;  // what reached the deep-link handler, in order
    bool shows_main;
};

TEST(SecondInstanceTest, TirvaUrlsGoToTheDeepLinkHandlerAndAnythingElseShowsTheMainWindow) {
    const SecondLaunchCase cases[] = {
        {{}, {}, true},
        {{"/usr/bin/tirva"}, {}, true},
        {{"/usr/bin/tirva", "tirva://drive-auth?code=a&state=b"},
         {"tirva://drive-auth?code=a&state=b"},
         false},
        {{"TIRVA://x"}, {"tirva://x"}, false},
        {{"tirva:opaque"}, {"tirva:opaque"}, false},
        {{"https://app.example/"}, {}, true},
        {{"not a url"}, {}, true},
        {{"tirva://a", "https://b", "tirva://b"}, {"tirva://a", "tirva://b"}, false},
    };
    for (const auto& c : cases) {
        FakeAppHandle app;
        std::vector<std::string> links;
        on_second_instance(app, c.args,
                           [&](const common::Url& url) { links.push_back(url.href()); });
        EXPECT_EQ(links, c.links) << ::testing::PrintToString(c.args);
        EXPECT_EQ(app.window_ops(), c.shows_main ? kShowMain : std::vector<std::string>{})
            << ::testing::PrintToString(c.args);
    }
}

TEST(ShowMainWindowTest, TriesEveryStepEvenWhenTheWindowRefuses) {
    FakeAppHandle app;
    app.fail_window_ops("no display");
    show_main_window(app);
    EXPECT_EQ(app.window_ops(), kShowMain);
}

TEST(WindowEventTest, ACloseRequestIsRefusedAndHidesTheWindowEvenWhenHidingFails) {
    for (const bool hide_fails : {false, true}) {
        FakeAppHandle app;
        if (hide_fails) app.fail_window_ops("cannot hide");
        // Both labels use one handle, so the log must end with two hide operations in this order,
        // and the answer stays Refuse when hiding fails.
        for (const char* label : {"main", "drive-settings"}) {
            EXPECT_EQ(handle_window_event(app, label, shell::WindowEvent::CloseRequested),
                      shell::CloseDecision::Refuse);
        }
        EXPECT_EQ(app.window_ops(), (std::vector<std::string>{"hide main", "hide drive-settings"}));
    }
}

TEST(WindowEventTest, OtherEventsDoNothing) {
    FakeAppHandle app;
    EXPECT_EQ(handle_window_event(app, "main", shell::WindowEvent::Other),
              shell::CloseDecision::Allow);
    EXPECT_TRUE(app.window_ops().empty());
}

}  // namespace
}  // namespace tirva::app
