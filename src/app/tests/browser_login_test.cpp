/*
 * Drives the browser sign-in commands against a fake application handle, which records the
 * addresses handed to the browser, and a manual clock, which makes ages exact. The fixture's
 * begin() runs a sign-in and returns the opened address for comparison with the entry kept in
 * `pending`. The last test uses `PendingAuthState` alone and fixes its matching and expiry rules.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/url.hpp"
#include "tirva/shell/testing/fake_app_handle.hpp"

namespace tirva::app {
namespace {

using namespace std::chrono_literals;

class BrowserLoginTest : public ::testing::Test {
  protected:
    // Begins a sign-in and gives the authorize URL that went to the browser.
    common::Url begin(std::string base_url, std::optional<std::string> device_name = {}) {
        auto answer =
            drive_begin_browser_login(app, pending, std::move(base_url), std::move(device_name));
        EXPECT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer.value_or(common::Json("failed")), nullptr);
        auto url = common::Url::parse(app->opened().back());
        EXPECT_TRUE(url);
        return *url;
    }
    static std::string query_value(const common::Url& url, std::string_view key) {
        for (const auto& [name, value] : url.query_pairs()) {
            if (name == key) return value;
        }
        return "<absent>";
    }

    // `pending` shares this clock, and members are initialised in declaration order, so the clock
    // must stay above it.
    std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
    std::shared_ptr<shell::testing::FakeAppHandle> app =
        std::make_shared<shell::testing::FakeAppHandle>();
    PendingAuthState pending{clock};
};

TEST_F(BrowserLoginTest, OpensTheAuthorizePageAndKeepsThePendingSignIn) {
    // The kept address loses only its trailing slashes, while the opened one is normalised by the
    // URL parser: host in lower case, default port 443 dropped. The device name loses its outer
    // spaces, including the no-break space, and keeps the inner two, which become "++".
    const auto url = begin("https://Drive.Example.com:443/team//", "  Ann's  laptop \u00a0");
    const auto stored = pending.peek();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->base_url, "https://Drive.Example.com:443/team");
    EXPECT_EQ(stored->device_name, "Ann's  laptop");
    EXPECT_EQ(stored->started_at, clock->now());
    EXPECT_EQ(stored->code_verifier.size(), 43u);
    EXPECT_EQ(stored->state.size(), 22u);

    // Only the SHA-256 challenge goes into the address; recomputing it from the stored verifier
    // shows that the two belong together.
    const std::string challenge =
        common::base64url_encode(common::sha256_digest(stored->code_verifier));
    EXPECT_EQ(url.href(),
              "https://drive.example.com/team/desktop/authorize?code_challenge=" + challenge +
                  "&state=" + stored->state + "&device_name=Ann%27s++laptop&platform=macos");
}

TEST_F(BrowserLoginTest, DeviceNameDefaultsWhenNothingIsLeft) {
    // Absent, empty and blank names all count as nothing; U+3000 is the ideographic space, so
    // trimming is not limited to ASCII.
    for (const auto& name : {std::optional<std::string>(), std::optional<std::string>(""),
                             std::optional<std::string>(" \t\u3000")}) {
        const auto url = begin("http://localhost:8080", name);
        EXPECT_EQ(query_value(url, "device_name"), "Tirva Drive Desktop");
        EXPECT_NE(app->opened().back().find("device_name=Tirva+Drive+Desktop&"), std::string::npos);
        EXPECT_EQ(pending.peek()->device_name, "Tirva Drive Desktop");
    }
}

TEST_F(BrowserLoginTest, ASecondBeginReplacesTheFirstAndARefusedOneKeepsIt) {
    begin("https://drive.example.com");
    const auto first = *pending.peek();
    begin("https://drive.example.com");
    const auto second = *pending.peek();
    EXPECT_NE(first.state, second.state);
    EXPECT_NE(first.code_verifier, second.code_verifier);

    // Refused in turn for plain http on a host that is not loopback, for a user name, and twice
    // for text without a scheme.
    for (const char* refused : {"http://drive.example.com", "https://u@h", "", "h"}) {
        EXPECT_FALSE(drive_begin_browser_login(app, pending, refused, std::nullopt)) << refused;
    }
    EXPECT_EQ(pending.peek()->state, second.state);
    EXPECT_EQ(app->opened().size(), 2u);  // nothing refused reached the browser
    EXPECT_EQ(
        drive_begin_browser_login(app, pending, "http://drive.example.com", std::nullopt).error(),
        "base_url must use https");
}

TEST_F(BrowserLoginTest, ABrowserThatCannotOpenLeavesNothingPending) {
    begin("https://drive.example.com");
    // The earlier sign-in is gone too: the failed one does not bring it back.
    app->fail_open_url("no handler for https");
    EXPECT_EQ(drive_begin_browser_login(app, pending, "https://drive.example.com", "Mac").error(),
              "failed to open browser: no handler for https");
    EXPECT_FALSE(pending.peek());
}

TEST_F(BrowserLoginTest, CancelForgetsThePendingSignIn) {
    EXPECT_EQ(*drive_cancel_browser_login(pending), nullptr);  // nothing pending: still null
    begin("https://drive.example.com");
    EXPECT_EQ(*drive_cancel_browser_login(pending), nullptr);
    EXPECT_FALSE(pending.peek());
}

TEST(PendingAuthState, IsTakenOnlyByItsStateWithinTenMinutes) {
    auto clock = std::make_shared<common::ManualClock>();
    PendingAuthState pending(clock);
    const auto started = [&] {
        // Reads the clock on each call, so every entry starts at age zero however far earlier
        // steps advanced it.
        pending.set({"verifier", "xyz", "https://h", "Mac", clock->now()});
    };
    started();
    clock->advance(599s);
    // Neither a different case nor a prefix matches, and a failed attempt leaves the entry for the
    // right state to take.
    EXPECT_FALSE(pending.take_answered("xyZ"));
    EXPECT_FALSE(pending.take_answered("xy"));
    EXPECT_TRUE(pending.take_answered("xyz"));
    EXPECT_FALSE(pending.take_answered("xyz"));  // used up

    started();
    // The limit is inclusive: 600 seconds still passes, 601 does not.
    clock->advance(600s);
    EXPECT_TRUE(pending.take_answered("xyz"));

    started();
    clock->advance(601s);
    EXPECT_FALSE(pending.take_answered("xyz"));
    EXPECT_TRUE(pending.peek());  // too old, but left in place

    // A clearing by an earlier sign-in's state leaves a newer one.
    started();
    pending.clear_if_state("older");
    EXPECT_TRUE(pending.peek());
    pending.clear_if_state("xyz");
    EXPECT_FALSE(pending.peek());
}

}  // namespace
}  // namespace tirva::app
