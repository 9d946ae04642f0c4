#include <gtest/gtest.h>

#include <future>

#include "commands.hpp"
#include "drive_fixture.hpp"
#include "login_completion.hpp"
#include "tirva/drive/accounts.hpp"

namespace tirva::app {
namespace {

using namespace std::chrono_literals;
using testing::read_text;

constexpr std::string_view kServer = "https://drive.example";
constexpr std::string_view kSignedOut = "Tirva Drive — not signed in";
constexpr std::string_view kNotRunning =
    "engine not running — call drive_login or drive_start first";

class SignOutTest : public testing::DriveFixture {
  protected:
    void sign_in(std::string_view base_url = "https://drive.example/") {
        const api::DeviceTokenResponse token{"device-1", "t0ken", "", "org-1", "Acme"};
        ASSERT_TRUE(complete_login(app, base_url, token, "laptop", state));
    }
    bool tray_shows_signed_out() const {
        const auto status = app->menu_item(kTrayStatusItem);
        const auto pause = app->menu_item(kTrayPauseResumeItem);
        return app->trays().at(0).tooltip == kSignedOut && status->text == kSignedOut &&
               pause->text == "Pause syncing" && !pause->enabled;
    }
};

TEST_F(SignOutTest, StopsTheEngineForgetsTheTokenAndTheFolderAndKeepsTheRest) {
    sign_in();
    // Signed out at once: the engine's own status changes, still on their way to the tray,
    // must not land after the reset.
    const std::string accounts = read_text(accounts_file());
    EXPECT_EQ(*drive_logout(app, state), nullptr);

    EXPECT_EQ(daemons.running(), 0u);
    EXPECT_FALSE(state.engine.lock()->has_value());
    EXPECT_TRUE(secrets->items().empty());
    EXPECT_FALSE(state.root.lock()->has_value());
    EXPECT_EQ(*state.base_url.lock(), "https://drive.example/");
    EXPECT_EQ(read_text(accounts_file()), accounts);
    EXPECT_TRUE(tray_shows_signed_out());
    EXPECT_EQ(drive_pause(state).error(), kNotRunning);
    EXPECT_EQ(drive_sync_now(state).error(), kNotRunning);

    // Again: no engine, the item already gone; still a success.
    EXPECT_EQ(*drive_logout(app, state), nullptr);
}

TEST_F(SignOutTest, WithNoServerKnownNothingIsDeleted) {
    store_token(kServer);
    EXPECT_EQ(*drive_logout(app, state), nullptr);
    EXPECT_EQ(secrets->items().size(), 1u);
    EXPECT_TRUE(tray_shows_signed_out());
}

TEST_F(SignOutTest, AnswersOnlyOnceTheRunningPassHasEnded) {
    sign_in();
    daemons.wait_for_commands(0, 1);  // the start's own pass is over
    daemons.close_gate();
    // The daemon takes this one and stays in the pass it starts, so it takes no Stop.
    ASSERT_TRUE((*state.engine.lock())->sync_now());
    daemons.wait_for_taken(0, 2);
    auto answer = std::async(std::launch::async, [&] { return drive_logout(app, state); });
    // The sign-out takes the engine out of the state just before it stops it.
    EXPECT_TRUE(testing::eventually([&] { return !state.engine.lock()->has_value(); }))
        << "the sign-out never began to stop the engine";
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
    EXPECT_TRUE(secrets->items().size() == 1u);
    daemons.open_gate();
    EXPECT_EQ(*answer.get(), nullptr);
    EXPECT_EQ(daemons.running(), 0u);
    EXPECT_TRUE(secrets->items().empty());
}

TEST_F(SignOutTest, AKeychainRefusalIsAnsweredAndLeavesTheTrayAsItWas) {
    sign_in();
    // The start's pass has ended and both of its events (syncing, then idle) are shown: the
    // tray takes each event before the pages do, so it shows the last one too.
    ASSERT_TRUE(testing::eventually([&] { return drive_events().size() == 2; }));
    const auto status_before = app->menu_item(kTrayStatusItem)->text;
    secrets->fail_with(KeychainError::no_storage_access("locked"));
    EXPECT_EQ(drive_logout(app, state).error(), "Couldn't access platform secure storage: locked");
    EXPECT_EQ(daemons.running(), 0u);
    EXPECT_EQ((*drive_status(state))["running"], false);
    EXPECT_EQ(app->menu_item(kTrayStatusItem)->text, status_before);
    EXPECT_NE(status_before, kSignedOut);
}

}  // namespace
}  // namespace tirva::app
