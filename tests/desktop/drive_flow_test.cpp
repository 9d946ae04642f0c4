// The settings page in the real window against the local drive server on loopback, with the
// token kept in the session's keyring: a password sign-in reaches the status screen and the
// folder syncs both ways, the status screen follows the engine's state, and a restart of the
// application restarts the remembered account's engine from the page by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "running_app.hpp"
#include "tirva/fakedrive/server.hpp"

namespace {

using tirva::common::Json;
using tirva::fakedrive::FakeDriveServer;
using tirva::testing::RunningApp;
using tirva::testing::TempDir;

constexpr auto kEmail = "demo@tirva.test";
constexpr auto kPassword = "mot de passe de démonstration";
constexpr auto kSettings = "drive-settings";

// The label of the status screen's badge, or null while another screen is shown.
constexpr auto kBadgeLabel =
    "const b = document.querySelector('.status-screen .badge-label');"
    "return b ? b.textContent : null";

// The script that clicks the status screen's button with this exact text; gives whether it found
// one that was enabled.
std::string click_button(const std::string& text) {
    return "const b = [...document.querySelectorAll('.status-screen button')]"
           ".find((x) => x.textContent === " +
           Json(text).dump() + "); if (!b || b.disabled) return false; b.click(); return true";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

class DriveFlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<TempDir>();
        std::filesystem::create_directories(*home_ / "run");
        std::filesystem::permissions(*home_ / "run", std::filesystem::perms::owner_all);
        tirva::fakedrive::ServerOptions options;
        options.data_dir = *home_ / "server";
        auto server = FakeDriveServer::start(std::move(options));
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
        server_->drive().add_user(kEmail, kPassword);
        ASSERT_TRUE(server_->drive().write_file("Bienvenue.txt", "bonjour"));
        start_app();
    }
    static void TearDownTestSuite() {
        app_.reset();
        if (server_) server_->stop();
        server_.reset();
        home_.reset();
    }
    static void start_app() {
        // The web workspace is not under test here; its host only has to be a valid one.
        app_ = std::make_unique<RunningApp>(*home_, "127.0.0.1:" + std::to_string(server_->port()));
    }
    static std::filesystem::path sync_folder() { return *home_ / "Tirva"; }

    // Waits until the file in the sync folder holds `content`; gives what it last held.
    static std::string wait_for_local_file(const std::string& name, const std::string& content) {
        return app_
            ->wait_for([&] { return Json(read_file(sync_folder() / name)); },
                       [&](const Json& v) { return v == content; })
            .get<std::string>();
    }
    // Waits until the server has the file, asking for a sync now and then.
    static bool wait_for_server_file(const std::string& path) {
        return app_
            ->wait_for(
                [&] {
                    (void)app_->call(kSettings, click_button("Synchroniser maintenant"));
                    return Json(server_->drive().node_at(path).has_value());
                },
                [](const Json& v) { return v == true; })
            .get<bool>();
    }
    static Json wait_for_badge(const std::string& label) {
        return app_->wait_for([] { return app_->call(kSettings, kBadgeLabel); },
                              [&](const Json& v) { return v == label; });
    }

    static inline std::unique_ptr<TempDir> home_;
    static inline std::unique_ptr<FakeDriveServer> server_;
    static inline std::unique_ptr<RunningApp> app_;
};

TEST_F(DriveFlowTest, APasswordSignInReachesTheStatusScreenAndTheFolderSyncsBothWays) {
    ASSERT_EQ(app_->wait_for_value(kSettings,
                                   "return document.getElementById('login-email') ? true : null"),
              true);
    const auto fill = [](const std::string& id, const std::string& value) {
        return "document.getElementById(" + Json(id).dump() + ").value = " + Json(value).dump() +
               ";";
    };
    ASSERT_EQ(
        app_->call(kSettings, fill("login-server", server_->base_url()) +
                                  fill("login-folder", sync_folder().string()) +
                                  fill("login-email", kEmail) + fill("login-password", kPassword) +
                                  "document.getElementById('login-email').form"
                                  ".requestSubmit(); return true"),
        true);

    const auto badge = app_->wait_for([] { return app_->call(kSettings, kBadgeLabel); },
                                      [](const Json& v) { return v.is_string(); });
    ASSERT_TRUE(badge.is_string()) << "the status screen never showed; the login screen says: "
                                   << app_->call(kSettings, "return document.body.innerText");
    EXPECT_EQ(wait_for_local_file("Bienvenue.txt", "bonjour"), "bonjour");

    std::ofstream(sync_folder() / "Depuis le bureau.txt") << "écrit ici";
    EXPECT_TRUE(wait_for_server_file("Depuis le bureau.txt"));
    EXPECT_EQ(wait_for_badge("À jour"), "À jour");
}

TEST_F(DriveFlowTest, TheStatusScreenFollowsTheEnginesState) {
    ASSERT_EQ(wait_for_badge("À jour"), "À jour");
    // The buttons stay disabled while an earlier "Synchroniser maintenant" is being answered.
    ASSERT_EQ(app_->wait_for([] { return app_->call(kSettings, click_button("Pause")); },
                             [](const Json& v) { return v == true; }),
              true);
    EXPECT_EQ(wait_for_badge("En pause"), "En pause");
    EXPECT_EQ(app_->call(kSettings,
                         "return (await window.__tirvaBridge.invoke('drive_status')).state.state"),
              "paused");

    ASSERT_EQ(app_->wait_for([] { return app_->call(kSettings, click_button("Reprendre")); },
                             [](const Json& v) { return v == true; }),
              true);
    EXPECT_EQ(wait_for_badge("À jour"), "À jour");
    // What the engine did reaches the activity list.
    const auto activity = app_->wait_for_value(
        kSettings,
        "const rows = [...document.querySelectorAll('.activity-text')].map((r) => r.textContent);"
        "return rows.some((r) => r.startsWith('Synchronisé')) ? rows : null");
    EXPECT_TRUE(activity.is_array()) << activity;
}

TEST_F(DriveFlowTest, ARestartStartsTheRememberedAccountsEngineFromThePageByItself) {
    ASSERT_EQ(app_->exit_and_wait(), 0);
    app_.reset();
    ASSERT_TRUE(server_->drive().write_file("Après le redémarrage.txt", "encore"));

    start_app();
    EXPECT_TRUE(app_->wait_for([] { return app_->call(kSettings, kBadgeLabel); },
                               [](const Json& v) { return v.is_string(); })
                    .is_string());
    EXPECT_EQ(wait_for_local_file("Après le redémarrage.txt", "encore"), "encore");
}

}  // namespace
