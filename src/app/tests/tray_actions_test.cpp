/*
 * Drives the tray menu by item id and checks what each item does to the engine, the windows and
 * the application. Window items act within the call, while the others hand their work to tasks,
 * which a test has to join before it looks at the result. The engine is either a small scripted
 * daemon showing a chosen status, or a recorded one whose passes can be held by a gate.
 */
#include "tray_actions.hpp"

#include <gtest/gtest.h>

#include "drive_fixture.hpp"

namespace tirva::app {
namespace {

using sync::DaemonCommand;
using sync::DaemonStatus;

class TrayActionsTest : public testing::DriveFixture {
  protected:
    void start_engine() {
        store_token("https://drive.example");
        ASSERT_TRUE(start_drive(app, "https://drive.example", "org-1", folder("Sync"), "d", state));
        // Waits for the command that the start itself causes, so that later counts begin from a
        // known point.
        daemons.wait_for_commands(0, 1);
    }
    void activate(std::string_view item) {
        on_tray_menu_event(app, item);
        app->join_tasks();
    }
};

// A daemon that shows `status` and records the commands it takes into `taken`.
sync::DaemonHandle daemon_showing(DaemonStatus status,
                                  std::shared_ptr<std::vector<DaemonCommand>> taken) {
    return sync::start_daemon_task([status, taken](sync::DaemonChannels channels) {
        // The status is shown before the first command is taken, so a test can wait for it before
        // it clicks.
        channels.status->replace(status);
        while (auto command = channels.commands.receive()) {
            // Stop ends the daemon without being recorded, so the list holds just what the menu
            // item sent.
            if (std::holds_alternative<DaemonCommand::Stop>(command->value)) return;
            taken->push_back(*command);
        }
    });
}

TEST_F(TrayActionsTest, PauseResumeResumesAPausedEngineAndPausesAnyOther) {
    const std::pair<DaemonStatus, DaemonCommand> cases[] = {
        {{DaemonStatus::Paused{}}, {DaemonCommand::Resume{}}},
        {{DaemonStatus::Idle{}}, {DaemonCommand::Pause{}}},
        {{DaemonStatus::Syncing{"drive"}}, {DaemonCommand::Pause{}}},
        {{DaemonStatus::Offline{}}, {DaemonCommand::Pause{}}},
        {{DaemonStatus::AuthRequired{}}, {DaemonCommand::Pause{}}},
        {{DaemonStatus::Error{"x"}}, {DaemonCommand::Pause{}}},
    };
    for (const auto& [status, command] : cases) {
        auto taken = std::make_shared<std::vector<DaemonCommand>>();
        *state.engine.lock() = daemon_showing(status, taken);
        // The status is set by the daemon's own task. Clicking before it is visible would choose
        // the command from an earlier status.
        ASSERT_TRUE(testing::eventually(
            [&] { return (*state.engine.lock())->status_snapshot() == status; }));
        activate(kTrayPauseResumeItem);
        // The engine is stopped before the list is read, because the daemon appends to it without
        // a lock.
        stop_engine(state);
        EXPECT_EQ(*taken, std::vector<DaemonCommand>{command});
    }
    activate(kTrayPauseResumeItem);  // no engine: nothing happens
    EXPECT_FALSE(state.engine.lock()->has_value());
}

TEST_F(TrayActionsTest, QuitStopsTheEngineThenExitsWithZero) {
    // Without an engine there is nothing to stop, and quitting still has to end with code 0.
    activate(kTrayQuitItem);
    EXPECT_EQ(app->exit_code(), 0);

    start_engine();
    activate(kTrayQuitItem);
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_EQ(daemons.running(), 0u);
    EXPECT_EQ(daemons.records()[0].commands.back(), DaemonCommand{DaemonCommand::Stop{}});
    EXPECT_FALSE(state.engine.lock()->has_value());
}

TEST_F(TrayActionsTest, QuitDuringAPassExitsOnlyOnceThePassHasEnded) {
    start_engine();
    daemons.close_gate();
    ASSERT_TRUE((*state.engine.lock())->sync_now());
    // The first command belongs to the start, the second is the sync asked for here. With the gate
    // closed its pass cannot end.
    daemons.wait_for_taken(0, 2);  // the daemon is in a pass
    // Not through activate(), which would join the quit task and so wait for a pass that only this
    // test can release.
    on_tray_menu_event(app, kTrayQuitItem);
    // The quit task takes the engine out of the state just before it stops it.
    EXPECT_TRUE(testing::eventually([&] { return !state.engine.lock()->has_value(); }))
        << "the quit task never began to stop the engine";
    // The exit code must stay unset while the daemon runs; exiting now would cut the pass short.
    EXPECT_EQ(app->exit_code(), std::nullopt);
    EXPECT_EQ(daemons.running(), 1u);

    daemons.open_gate();
    app->join_tasks();
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_EQ(daemons.running(), 0u);
}

TEST_F(TrayActionsTest, WindowItemsActAtOnceAndOtherIdsDoNothing) {
    on_tray_menu_event(app, kTrayOpenAppItem);
    on_tray_menu_event(app, kTraySettingsItem);
    EXPECT_EQ(app->window_ops(),
              (std::vector<std::string>{"show main", "unminimize main", "focus main",
                                        "show drive-settings", "focus drive-settings"}));
    // The status line is no action, and ids match exactly: another case, a space at the end or an
    // empty id selects nothing.
    for (std::string_view id : {kTrayStatusItem, std::string_view("drive-tray-Quit"),
                                std::string_view("drive-tray-quit "), std::string_view("")}) {
        on_tray_menu_event(app, id);
    }
    app->remove_window("drive-settings");
    on_tray_menu_event(app, kTraySettingsItem);
    // Still the five operations from before: a settings item whose window is gone does nothing.
    EXPECT_EQ(app->window_ops().size(), 5u);
    EXPECT_TRUE(app->spawned().empty());
    EXPECT_EQ(app->exit_code(), std::nullopt);
}

TEST_F(TrayActionsTest, OpenFolderOpensTheDefaultFolderBeforeAnyChoice) {
    activate(kTrayOpenFolderItem);
    // The folder is created when it is missing, so that there is something to open.
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "Tirva Drive"));
    EXPECT_EQ(app->opened(), std::vector<std::string>{(home.path() / "Tirva Drive").string()});
}

}  // namespace
}  // namespace tirva::app
