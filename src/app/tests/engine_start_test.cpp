/*
 * Tests what `start_drive` does to the engine slot, the accounts file, the keychain and the
 * daemons. A start looks up the token, prepares the account's data directory, stops an engine that
 * is already running, spawns a new daemon and lets a forwarder carry its events to the pages and
 * the tray. The scripted daemons record their configuration and commands, and their gate can hold
 * one inside a pass. Together the tests hold the start to two rules: a refused start leaves the
 * running engine alone, and a new daemon isn't spawned until the old one has ended.
 */
#include "engine_start.hpp"

#include <gtest/gtest.h>

#include <future>

#include "commands.hpp"
#include "drive_fixture.hpp"
#include "tirva/drive/accounts.hpp"

namespace tirva::app {
namespace {

using testing::read_text;

class EngineStartTest : public testing::DriveFixture {
  protected:
    // Fills in the fixture's app and state. The result is returned unchecked, so a test can
    // compare the exact error text.
    [[nodiscard]] std::expected<void, std::string> start(std::string_view base_url,
                                                         std::string_view org,
                                                         const std::filesystem::path& folder,
                                                         std::string device = "laptop") {
        return start_drive(app, base_url, org, folder, std::move(device), state);
    }
};

TEST_F(EngineStartTest, StartsOneDaemonForTheAccountAndForwardsItsFirstEvents) {
    store_token("https://drive.example");
    const auto root = folder("Sync");
    ASSERT_TRUE(start("https://drive.example//", "org-1", root));

    const auto records = daemons.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& config = records[0].config;
    const auto data_dir =
        home.path() / "data/zavik-drive" / account_key("https://drive.example", "org-1");
    EXPECT_EQ(config.db_path, data_dir / "sync.db");
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
    EXPECT_EQ(config.local_root, root);
    EXPECT_EQ(config.device_name, "laptop");
    EXPECT_EQ(config.poll_interval, std::chrono::seconds(60));
    EXPECT_FALSE(std::filesystem::exists(root)) << "the daemon creates the folder, not the start";

    // The slot keeps the URL as given; the keychain, the file and the key use it trimmed.
    EXPECT_EQ(*state.base_url.lock(), "https://drive.example//");
    EXPECT_EQ(*state.root.lock(), root);
    EXPECT_EQ(read_accounts(accounts_file()),
              (std::vector<AccountRecord>{{"https://drive.example", "org-1", root.string()}}));

    // The daemon takes commands on its own thread, so its record is read after the first one has
    // arrived.
    daemons.wait_for_commands(0, 1);
    EXPECT_EQ(daemons.records()[0].commands,
              std::vector<sync::DaemonCommand>{{sync::DaemonCommand::SyncNow{}}});
    // The daemon's very first event (sent as its thread started) reaches the pages and the tray.
    ASSERT_TRUE(testing::eventually([&] { return drive_events().size() >= 2; }));
    EXPECT_EQ(drive_events()[0],
              R"({"type":"stateChanged","state":{"state":"syncing","activeWs":"drive"}})");
    EXPECT_EQ(drive_events()[1], R"({"type":"stateChanged","state":{"state":"idle"}})");
    // Read without another wait, right after the second payload was seen. That holds because the
    // forwarder updates the tray before it emits the event.
    EXPECT_EQ(app->trays()[0].tooltip, "Tirva Drive — idle");
}

TEST_F(EngineStartTest, AFailedStartChangesNothingAndLeavesTheRunningEngineRunning) {
    store_token("https://drive.example");
    ASSERT_TRUE(start("https://drive.example", "org-1", folder("Sync")));
    const std::string accounts_before = read_text(accounts_file());

    struct Case {
        std::string base_url;
        std::filesystem::path folder;
        std::string text;
    };
    // An empty URL and one made of slashes both trim to nothing, which the keychain refuses as a
    // user name. For an unknown server the message repeats the URL as given, slash included. An
    // empty folder counts as relative.
    const Case cases[] = {
        {"", folder("A"), "Attribute user is invalid: cannot be empty"},
        {"///", folder("A"), "Attribute user is invalid: cannot be empty"},
        {"https://other.example/", folder("A"),
         "no stored credentials for https://other.example/ — call drive_login first"},
        {"https://drive.example", "relative/Sync",
         "sync folder must be an absolute path: relative/Sync"},
        {"https://drive.example", "", "sync folder must be an absolute path: "},
    };
    for (const auto& c : cases) {
        // Uses another organization than the running engine, so a record written by a refused
        // start would change the accounts file.
        EXPECT_EQ(start(c.base_url, "org-2", c.folder), std::unexpected(c.text)) << c.base_url;
    }
    // A keychain that can't be read gives the same message as one with no entry. This comes after
    // the table, whose cases need a working store.
    secrets->fail_with(KeychainError::no_storage_access("locked"));
    EXPECT_EQ(start("https://drive.example", "org-1", folder("B")),
              std::unexpected(no_stored_credentials("https://drive.example")));

    // One record means that no refused start spawned a daemon, and one running means that none of
    // them stopped the old engine. The refusals must therefore come before the engine is touched.
    EXPECT_EQ(daemons.records().size(), 1u);
    EXPECT_EQ(daemons.running(), 1u);
    EXPECT_TRUE(state.engine.lock()->has_value());
    EXPECT_EQ(*state.base_url.lock(), "https://drive.example");
    EXPECT_EQ(*state.root.lock(), folder("Sync"));
    EXPECT_EQ(read_text(accounts_file()), accounts_before);
}

TEST_F(EngineStartTest, TildeStandsForTheHomeDirectory) {
    store_token("https://drive.example");
    ASSERT_TRUE(start("https://drive.example", "org-1", "~/Drive"));
    // The daemon gets the expanded path. `HOME` points into the fixture's temporary directory, so
    // `~/Drive` becomes `Drive` below it.
    EXPECT_EQ(daemons.records()[0].config.local_root, home.path() / "Drive");
    EXPECT_EQ(*state.root.lock(), home.path() / "Drive");
}

TEST_F(EngineStartTest, AnUncreatableDataDirectoryFailsWithTheSystemText) {
    store_token("https://drive.example");
    // A regular file stands where a parent directory is needed, so creating anything below it
    // fails with ENOTDIR, which is 20 on Linux. The variable set here replaces the one from
    // `SetUp`, which sets it again for the next test.
    tirva::testing::TempDir blocked;
    ::setenv("XDG_DATA_HOME", (blocked.write("file") / "below").c_str(), 1);
    EXPECT_EQ(start("https://drive.example", "org-1", folder("Sync")),
              std::unexpected(std::string("Not a directory (os error 20)")));
    EXPECT_FALSE(state.engine.lock()->has_value());
}

TEST_F(EngineStartTest, AnUnwritableAccountsFileDoesNotStopTheStart) {
    store_token("https://drive.example");
    std::filesystem::create_directories(accounts_file());  // a directory where the file goes
    // Remembering the account is a side task of the start: when the file can't be written, the
    // engine still runs.
    ASSERT_TRUE(start("https://drive.example", "org-1", folder("Sync")));
    EXPECT_TRUE(state.engine.lock()->has_value());
}

TEST_F(EngineStartTest, TwoStartsLeaveOneEngineOneForwarderAndOneRecord) {
    store_token("https://drive.example");
    ASSERT_TRUE(start("https://drive.example", "org-1", folder("Sync")));
    ASSERT_TRUE(start("https://drive.example", "org-1", folder("Sync")));

    const auto records = daemons.records();
    ASSERT_EQ(records.size(), 2u);
    // Checked without waiting, since the second start returns after the first daemon has ended.
    // Its last command is Stop, so it was asked to end through its queue.
    EXPECT_TRUE(records[0].ended);
    EXPECT_EQ(records[0].commands.back(), sync::DaemonCommand{sync::DaemonCommand::Stop{}});
    EXPECT_EQ(daemons.running(), 1u);
    EXPECT_EQ(std::ranges::count(app->spawned(), "forward_sync_events"), 2);
    // The first engine's forwarder ends by itself once that engine has ended.
    EXPECT_TRUE(testing::eventually(
        [&] { return std::ranges::count(app->finished(), "forward_sync_events") == 1; }));
    // The same server and organization update the existing record instead of adding a second.
    EXPECT_EQ(read_accounts(accounts_file()).size(), 1u);
}

TEST_F(EngineStartTest, AnotherServerReplacesTheEngineAndKeepsTheFirstAccount) {
    store_token("https://a.example");
    store_token("https://b.example");
    ASSERT_TRUE(start("https://a.example", "org-a", folder("A")));
    ASSERT_TRUE(start("https://b.example/", "org-b", folder("B")));

    EXPECT_EQ(daemons.running(), 1u);
    EXPECT_EQ(daemons.records()[1].config.local_root, folder("B"));
    // Records keep the order of the starts, and the second URL is stored without its slash.
    // Switching servers removes neither the first account nor its keychain entry, so both tokens
    // remain.
    EXPECT_EQ(read_accounts(accounts_file()),
              (std::vector<AccountRecord>{{"https://a.example", "org-a", folder("A").string()},
                                          {"https://b.example", "org-b", folder("B").string()}}));
    EXPECT_EQ(secrets->items().size(), 2u);
    EXPECT_EQ(*state.base_url.lock(), "https://b.example/");
}

TEST_F(EngineStartTest, AStartWaitsForTheRunningEnginesPassToEnd) {
    store_token("https://drive.example");
    ASSERT_TRUE(start("https://drive.example", "org-1", folder("Sync")));
    // The start's own SyncNow must be through before the gate closes. Otherwise the daemon would
    // be held in that first pass and would never take the command sent next.
    daemons.wait_for_commands(0, 1);
    daemons.close_gate();
    // The daemon takes this one and stays in the pass it starts.
    ASSERT_TRUE((*state.engine.lock())->sync_now());
    daemons.wait_for_taken(0, 2);
    // Runs on another thread because the call blocks until the held pass ends, and this thread has
    // to open the gate.
    auto restart = std::async(std::launch::async, [&] {
        return start("https://drive.example", "org-1", folder("Sync"));
    });
    // The start takes the running engine out of the state just before it stops it.
    EXPECT_TRUE(testing::eventually([&] { return !state.engine.lock()->has_value(); }))
        << "the start never began to stop the running engine";
    // A zero wait is enough: the emptied slot has already shown that the restart reached the stop,
    // and with the gate closed it can't get past it.
    EXPECT_EQ(restart.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(daemons.records().size(), 1u) << "no second daemon before the first has ended";
    daemons.open_gate();
    EXPECT_TRUE(restart.get());
    EXPECT_EQ(daemons.running(), 1u);
}

}  // namespace
}  // namespace tirva::app
