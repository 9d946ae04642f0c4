// `drive_start` end to end: a remembered account whose token is in the keychain, a real sync
// daemon and the local drive server on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "commands.hpp"
#include "drive_services.hpp"
#include "fake_secret_store.hpp"
#include "tirva/drive/accounts.hpp"
#include "tirva/fakedrive/server.hpp"
#include "tirva/shell/testing/fake_app_handle.hpp"
#include "tirva/sync/daemon.hpp"
#include "tirva/testing/drive_layout.hpp"
#include "tirva/testing/patience.hpp"
#include "tirva/testing/temp_dir.hpp"
#include "tray_actions.hpp"

namespace tirva::app {
namespace {

using tirva::testing::eventually;

TEST(DriveStartE2E, ARememberedAccountStartsSyncingAndItsEventsReachThePages) {
    tirva::testing::TempDir temp;
    ::setenv("HOME", temp.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);

    // The real server listens on loopback with its files under the test's own temporary directory,
    // and issues the token that the keychain entry below stores.
    fakedrive::ServerOptions options;
    options.data_dir = temp.mkdir("server");
    auto server = fakedrive::FakeDriveServer::start(options);
    ASSERT_TRUE(server) << server.error();
    auto& drive = (*server)->drive();
    drive.add_user("ann@example.com", "secret");
    const auto token = drive.issue_token("ann@example.com", "laptop");
    ASSERT_TRUE(token);
    const std::string base_url = (*server)->base_url();

    // What an earlier sign-in left: the token in the keychain, the account on disk.
    auto secrets = std::make_shared<testing::FakeSecretStore>();
    ASSERT_TRUE(open_server_keychain_entry(secrets, base_url)->store(token->token));
    const auto root = temp / "Tirva";
    ASSERT_TRUE(save_accounts_in(temp / "data/zavik-drive/accounts.json", base_url,
                                 token->organization_id, root));
    // The file exists before the start, so the first sync pass has something to upload and the
    // server layout below can be compared exactly.
    temp.write("Tirva/notes/hello.txt", "hello from the laptop");

    auto app = std::make_shared<shell::testing::FakeAppHandle>();
    DriveState state;
    // The app manages a copy while the test keeps `state`. `quit_task` at the end is given just
    // the app, yet its effect is read through `state`, so the two must share one engine slot.
    app->states().manage(std::make_shared<DriveState>(state));
    app->states().manage(std::make_shared<DriveServices>(DriveServices{
        secrets, [](sync::DaemonConfig config) { return sync::spawn_daemon(std::move(config)); }}));

    // The token was stored under the URL without a slash, so this call succeeds only if the
    // trailing slash is trimmed for the lookup. No folder is passed either: it comes from the
    // saved account.
    ASSERT_EQ(drive_start(app, state, base_url + "/", std::nullopt), common::Json(nullptr));
    EXPECT_EQ(drive_status(state)->at("running"), true);

    // Searches the whole list of emitted events again on every call, so it can be polled while the
    // forwarder is still adding to it.
    const auto page_saw = [&](std::string_view type) {
        for (const auto& emitted : app->emitted()) {
            if (emitted.event == "drive://event" && emitted.payload["type"] == type) return true;
        }
        return false;
    };
    // The daemon works on its own thread, so the test waits for the event that reports a finished
    // pass. The checks after it rely on that: the upload is done and the earlier events are
    // already recorded.
    ASSERT_TRUE(eventually([&] { return page_saw("workspaceSynced"); }));
    EXPECT_TRUE(page_saw("stateChanged"));
    EXPECT_EQ(app->emitted().front().payload_text,
              R"({"type":"stateChanged","state":{"state":"syncing","activeWs":"drive"}})");
    EXPECT_EQ(
        tirva::testing::server_layout(drive),
        (tirva::testing::Layout{{"notes", "<dir>"}, {"notes/hello.txt", "hello from the laptop"}}));

    quit_task(*app);
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_EQ(drive_status(state)->at("running"), false);
}

}  // namespace
}  // namespace tirva::app
