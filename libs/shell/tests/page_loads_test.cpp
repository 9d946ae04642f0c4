#include "page_loads.hpp"

#include <gtest/gtest.h>

namespace tirva::shell {
namespace {

constexpr auto kWorkspace = "https://app.example/work";
constexpr auto kStartPage = "tirva-app://localhost/index.html";
constexpr auto kSettingsPage = "tirva-app://localhost/drive/index.html";

std::string message(std::string_view token) {
    return R"({"token":")" + std::string(token) + R"(","command":"plugin:event|listen"})";
}

// Tokens "t1", "t2", … in order, so that a test can name them.
class PageLoadsTest : public ::testing::Test {
  protected:
    // One main-frame load that gets a response and commits; gives the document's token.
    std::optional<std::string> commit(std::string url, bool bridge) {
        loads_.load_started();
        auto token = loads_.response_accepted(std::move(url), bridge);
        loads_.committed();
        return token.value_or(std::nullopt);
    }
    bool admitted(std::string_view token) const {
        return loads_.decode_call(message(token)).has_value();
    }

    int made_ = 0;
    PageLoads loads_{[this]() -> std::expected<std::string, std::string> {
        return "t" + std::to_string(++made_);
    }};
};

TEST(AdmitsNavigationTest, OnlyTheApplicationOrItsOwnPageLeadsIntoTheAssetScheme) {
    struct Case {
        std::string_view target;
        bool redirect, by_application, from_local_page, admitted;
    };
    const Case cases[] = {
        {kWorkspace, false, false, false, true},
        {kWorkspace, true, false, false, true},
        {"https://elsewhere.example/", true, false, true, true},
        {kStartPage, false, true, false, true},
        {kStartPage, false, false, true, true},
        {kStartPage, false, false, false, false},
        {kStartPage, true, true, true, false},
        {kStartPage, true, false, false, false},
        {"TIRVA-APP://localhost/index.html", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(admits_navigation({c.target, c.redirect, c.by_application, c.from_local_page}),
                  c.admitted)
            << c.target << " redirect " << c.redirect << " by application " << c.by_application
            << " from a local page " << c.from_local_page;
    }
}

TEST_F(PageLoadsTest, CallsAreJudgedByTheDocumentThatCommittedNotByTheLoadUnderWay) {
    const auto token = commit(kWorkspace, true);
    ASSERT_EQ(token, "t1");

    // The workspace starts a load that a redirect sends into the asset scheme: until a new
    // document commits, calls still come from the workspace, with its rights.
    loads_.load_started();
    EXPECT_FALSE(loads_.admits_navigation(kStartPage, true));
    EXPECT_EQ(loads_.page(), (CommittedPage{kWorkspace, "t1"}));
    const auto call = loads_.decode_call(message("t1"));
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->command, "plugin:event|listen");
    EXPECT_FALSE(loads_.page_is_local());

    // The load fails and the engine's error page commits without a response: no rights, no
    // bridge, and the workspace's token no longer admits anything.
    loads_.committed();
    EXPECT_EQ(loads_.page(), CommittedPage{});
    EXPECT_FALSE(loads_.page_is_local());
    EXPECT_FALSE(admitted("t1"));
    EXPECT_FALSE(admitted(""));
    EXPECT_FALSE(loads_.admits_navigation(kStartPage, false));
}

TEST_F(PageLoadsTest, EachCommittedDocumentHasAFreshTokenAndOlderOnesAreRefused) {
    ASSERT_EQ(commit(kSettingsPage, true), "t1");
    EXPECT_TRUE(admitted("t1"));
    EXPECT_TRUE(loads_.page_is_local());

    // The next document's token is made when its response is accepted and holds from its
    // commit on; until then the old document's calls go on.
    loads_.load_started();
    ASSERT_EQ(loads_.response_accepted(kSettingsPage, true).value_or(std::nullopt), "t2");
    EXPECT_TRUE(admitted("t1"));
    EXPECT_FALSE(admitted("t2"));
    loads_.committed();
    EXPECT_FALSE(admitted("t1"));
    EXPECT_TRUE(admitted("t2"));

    // A page without the bridge gets no token; calls with any token are refused.
    EXPECT_EQ(commit("https://elsewhere.example/", false), std::nullopt);
    EXPECT_EQ(loads_.page(), (CommittedPage{"https://elsewhere.example/", std::nullopt}));
    EXPECT_FALSE(admitted("t2"));
    EXPECT_FALSE(admitted(""));

    // A response accepted for a load that another load then replaced does not carry over.
    loads_.load_started();
    ASSERT_TRUE(loads_.response_accepted(kSettingsPage, true).has_value());
    loads_.load_started();
    loads_.committed();
    EXPECT_EQ(loads_.page(), CommittedPage{});
    EXPECT_FALSE(admitted("t3"));
}

TEST(PageLoadsTokenTest, WithoutATokenTheDocumentHasNoBridge) {
    PageLoads loads(
        []() -> std::expected<std::string, std::string> { return std::unexpected("no entropy"); });
    loads.load_started();
    EXPECT_EQ(
        loads.response_accepted(kSettingsPage, true),
        (std::expected<std::optional<std::string>, std::string>(std::unexpected("no entropy"))));
    loads.committed();
    EXPECT_EQ(loads.page(), (CommittedPage{kSettingsPage, std::nullopt}));
    EXPECT_FALSE(loads.decode_call(R"({"token":"","command":"drive_status"})").has_value());
}

TEST_F(PageLoadsTest, TheApplicationsOwnRequestEntersTheAssetSchemeOnce) {
    loads_.application_loads(kStartPage);
    EXPECT_FALSE(loads_.admits_navigation(kStartPage, true));  // not through a redirect
    EXPECT_TRUE(loads_.admits_navigation(kStartPage, false));
    EXPECT_FALSE(loads_.admits_navigation(kStartPage, false));  // a page asking again

    // The start page leads to the workspace, which may not come back.
    ASSERT_TRUE(commit(kStartPage, true).has_value());
    EXPECT_TRUE(loads_.admits_navigation(kSettingsPage, false));
    EXPECT_TRUE(loads_.admits_navigation(kWorkspace, false));
    ASSERT_TRUE(commit(kWorkspace, true).has_value());
    EXPECT_FALSE(loads_.admits_navigation(kStartPage, false));
    EXPECT_TRUE(loads_.admits_navigation("https://app.example/other", false));

    // The application may still load its own page there, spelled as the engine spells it.
    loads_.application_loads("tirva-app://localhost/drive/../index.html");
    EXPECT_TRUE(loads_.admits_navigation(kStartPage, false));
}

}  // namespace
}  // namespace tirva::shell
