/*
 * Checks the commands that steer a running engine: pause, resume, sync now, choose root, open
 * folder and status. Each test calls the command functions directly on the fixture's `DriveState`
 * and then reads the result from the fake daemon's records, the state's slots or the recording
 * app. A command that returns has merely been queued, so tests wait for a count of commands before
 * they compare. The counts include the SyncNow that the start itself sends, which is why they
 * begin at two after `start_engine`.
 */
#include <gtest/gtest.h>

#include <future>

#include "commands.hpp"
#include "drive_fixture.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kNotRunning =
    "engine not running — call drive_login or drive_start first";

// A daemon that records its status as `status` and ends at once, closing its command queue.
sync::DaemonHandle ended_daemon(sync::DaemonStatus status) {
    // The status is captured by copy, so the daemon's thread doesn't depend on the caller's
    // argument. The body has no loop: it returns after this one write, and its end of the command
    // queue goes with it.
    auto daemon = sync::start_daemon_task(
        [status](sync::DaemonChannels channels) { channels.status->replace(status); });
    daemon.stop_daemon();
    return daemon;
}

// Adds a started engine to the drive fixture and a view of its commands without the one the start
// sent.
class EngineControlTest : public testing::DriveFixture {
  protected:
    // The token has to be stored first, because a start without stored credentials is refused.
    // Waiting for one command makes the record's first entry certain to be the start's own
    // SyncNow.
    void start_engine() {
        store_token("https://drive.example");
        ASSERT_TRUE(start_drive(app, "https://drive.example", "org-1", folder("Sync"), "d", state));
        daemons.wait_for_commands(0, 1);  // the start's SyncNow
    }
    // Works on a copy, so the daemon's record stays whole. It needs `start_engine` to have run:
    // without a daemon `at(0)` throws, and without a first command there would be nothing to
    // erase.
    std::vector<sync::DaemonCommand> commands_after_start() const {
        auto commands = daemons.records().at(0).commands;
        commands.erase(commands.begin());
        return commands;
    }
};

// The answer is written with `state` first and then `running`, and the status object with its
// own `state` first, as the page receives it.
TEST_F(EngineControlTest, StatusWithoutEngineWithAPausedOneAndWithAnEndedOne) {
    // Turns a failed answer into text too, so a mismatch shows the error instead of reading an
    // absent value.
    const auto status_text = [&] {
        const auto answer = drive_status(state);
        return answer ? common::write_json(*answer) : "failed: " + answer.error();
    };
    EXPECT_EQ(status_text(), R"({"state":{"state":"idle"},"running":false})");

    start_engine();
    ASSERT_EQ(drive_pause(state), shell::CallResult(nullptr));
    // Two commands: the start's SyncNow and this Pause. Without the wait the status could be read
    // before the daemon has handled the pause.
    daemons.wait_for_commands(0, 2);
    EXPECT_EQ(status_text(), R"({"state":{"state":"paused"},"running":true})");

    stop_engine(state);
    *state.engine.lock() = ended_daemon({sync::DaemonStatus::Error{"disk full"}});
    // `running` tells whether the slot holds an engine handle, not whether its daemon is still
    // working. An ended daemon therefore reads as running, with the last status it left.
    EXPECT_EQ(status_text(), R"({"state":{"state":"error","message":"disk full"},"running":true})");
    for (auto* command : {drive_pause, drive_resume, drive_sync_now}) {
        EXPECT_EQ(command(state), common::Json(nullptr)) << "an ended daemon drops the command";
    }
    EXPECT_EQ(drive_choose_root(state, folder("X").string()), common::Json(nullptr));
}

TEST_F(EngineControlTest, SendersWithoutEngineFailWithTheNotRunningText) {
    // An empty slot is an error, unlike a slot with an ended daemon, where the same three commands
    // answer null.
    for (auto* command : {drive_pause, drive_resume, drive_sync_now}) {
        EXPECT_EQ(command(state), std::unexpected(std::string(kNotRunning)));
    }
}

TEST_F(EngineControlTest, EachSenderQueuesItsCommandOnTheEngine) {
    start_engine();
    using Command = sync::DaemonCommand;
    ASSERT_EQ(drive_pause(state), common::Json(nullptr));
    ASSERT_EQ(drive_pause(state), common::Json(nullptr));
    ASSERT_EQ(drive_sync_now(state), common::Json(nullptr));
    ASSERT_EQ(drive_resume(state), common::Json(nullptr));
    ASSERT_EQ(drive_choose_root(state, "~/Elsewhere"), common::Json(nullptr));
    // Six is the start's SyncNow plus the five commands sent here. Both pauses are expected, so
    // repeated commands are not merged.
    daemons.wait_for_commands(0, 6);
    EXPECT_EQ(commands_after_start(),
              (std::vector<Command>{{Command::Pause{}},
                                    {Command::Pause{}},
                                    {Command::SyncNow{}},
                                    {Command::Resume{}},
                                    {Command::SetRoot{home.path() / "Elsewhere"}}}));
    // The tilde is expanded before the folder is used, so the daemon and the state receive the
    // same absolute path.
    EXPECT_EQ(*state.root.lock(), home.path() / "Elsewhere");
}

TEST_F(EngineControlTest, ChooseRootWithoutEngineStoresTheFolderAndRefusesRelativePaths) {
    EXPECT_EQ(drive_choose_root(state, folder("Mine").string()), common::Json(nullptr));
    EXPECT_EQ(*state.root.lock(), folder("Mine"));
    EXPECT_EQ(drive_choose_root(state, "Mine"),
              std::unexpected(std::string("sync folder must be an absolute path: Mine")));
    // The refused path leaves the earlier choice in place.
    EXPECT_EQ(*state.root.lock(), folder("Mine"));
}

TEST_F(EngineControlTest, AFullQueueHoldsTheSenderAndTheStatusBehindItUntilTheDaemonTakesOne) {
    start_engine();
    // The gate closes before the next command is sent, so the daemon can't finish that pass and
    // start emptying the queue.
    daemons.close_gate();
    // The daemon takes this one and stays in the pass it starts, its queue left to fill.
    ASSERT_TRUE((*state.engine.lock())->sync_now());
    // The second command taken is the one just sent, after the start's SyncNow. If the queue were
    // filled earlier, the daemon could still take this command out and leave a free place, and the
    // sender below wouldn't block.
    daemons.wait_for_taken(0, 2);
    for (std::size_t i = 0; i < sync::COMMAND_CHANNEL_CAPACITY; ++i) {
        ASSERT_TRUE((*state.engine.lock())->sync_now());
    }
    auto sync_now = std::async(std::launch::async, [&] { return drive_sync_now(state); });
    // The sender must be seen waiting before the status call begins; otherwise the status could
    // reach the engine slot first and answer at once.
    ASSERT_EQ(sync_now.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    auto status = std::async(std::launch::async, [&] { return drive_status(state); });
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    // With the gate open the daemon takes a command, which frees a place for the waiting sender,
    // and the status call behind it can then go on.
    daemons.open_gate();
    EXPECT_EQ(sync_now.get(), common::Json(nullptr));
    EXPECT_TRUE(status.get()->at("running").get<bool>());
}

TEST_F(EngineControlTest, OpenFolderCreatesAndOpensTheChosenOrTheDefaultFolder) {
    // No root has been chosen yet, so the default folder under the home directory is used.
    ASSERT_EQ(drive_open_folder(app), common::Json(nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "Tirva Drive"));

    const auto chosen = folder("Gone");
    ASSERT_EQ(drive_choose_root(state, chosen.string()), common::Json(nullptr));
    ASSERT_EQ(drive_open_folder(app), common::Json(nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(chosen)) << "a deleted folder is made again";
    EXPECT_EQ(app->opened(),
              (std::vector<std::string>{(home.path() / "Tirva Drive").string(), chosen.string()}));
}

}  // namespace
}  // namespace tirva::app
