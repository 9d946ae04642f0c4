/*
 * Checks who may call what across the bridge, by sending calls through a router that has the real
 * access tables and page plugins but a simple dispatcher. Each routed test names a window, a page
 * URL and a command, then compares the answer and what the fake application recorded. Refusals are
 * told apart by their text: the access check, a plugin's own scope and a missing command each
 * answer differently. The last tests take the subscriptions, the bridge decision and the message
 * decoding on their own, without a router.
 */
#include <gtest/gtest.h>

#include "bridge_script.hpp"
#include "tirva/shell/page_call.hpp"
#include "tirva/shell/plugins.hpp"
#include "tirva/shell/subscriptions.hpp"
#include "tirva/shell/testing/fake_app_handle.hpp"

namespace tirva::shell {
namespace {

using common::Json;

// The application's own page, served from its asset scheme. Tests pair it with either window,
// since rights depend on window and URL together.
constexpr auto kLocal = "tirva-app://localhost/drive/index.html";

// Built from the deployment's origin, so the tests follow the configured web application instead
// of a fixed host.
std::string remote_page() { return config::default_deployment().web_app_origin() + "/work"; }

// Routes calls through the real access tables, with the real page plugins and a dispatcher
// stand-in that answers every call it takes with its name.
class CallRouterTest : public ::testing::Test {
  protected:
    CallRouterTest()
        : router_(app_, app_->context().access_control,
                  {event_plugin(subscriptions_), notification_plugin(), opener_plugin(),
                   shell_plugin(), inert_plugin("store")},
                  [](const std::shared_ptr<AppHandle>&, CommandCall& call) {
                      // Declining a command leaves it to the router, which is how an unknown name
                      // can end as "not found". A taken command such as drive_status answers "ran
                      // drive_status", which shows that it got this far.
                      if (!call.name.starts_with("drive_")) return false;
                      call.reply.send(Json("ran " + call.name));
                      return true;
                  }) {}

    [[nodiscard]] CallResult call(std::string window, std::string url, std::string command,
                                  Json args = {}) {
        // The reply writes into this local, so it has to arrive before the function returns;
        // join_tasks waits for work that a plugin handed to a task. A call that nobody answers
        // yields the error "no answer" and fails the comparison instead of reading an empty
        // optional.
        std::optional<CallResult> answer;
        router_.route(PageCall{std::move(command), std::move(args),
                               PageCaller{7, std::move(window), std::move(url)},
                               Reply("test", [&](CallResult r) { answer = std::move(r); })});
        app_->join_tasks();
        return answer.value_or(std::unexpected("no answer"));
    }

    // The router's initializer uses app_ and subscriptions_, so both must stay declared before it.
    std::shared_ptr<testing::FakeAppHandle> app_ = std::make_shared<testing::FakeAppHandle>();
    std::shared_ptr<Subscriptions> subscriptions_ = std::make_shared<Subscriptions>();
    CallRouter router_;
};

TEST_F(CallRouterTest, DriveCommandsReachTheDispatcherOnlyFromTheSettingsWindowsOwnPage) {
    EXPECT_EQ(call("drive-settings", kLocal, "drive_status"), CallResult(Json("ran drive_status")));
    const std::pair<std::string, std::string> refused[] = {
        {"main", kLocal},
        {"main", remote_page()},
        {"drive-settings", remote_page()},
        {"drive-settings", "https://elsewhere.example/"},
    };
    for (const auto& [window, url] : refused) {
        EXPECT_EQ(call(window, url, "drive_status"),
                  CallResult(std::unexpected("Command drive_status not allowed by ACL")))
            << window << " " << url;
    }
    // The dispatcher would take this name, as it begins with "drive_", so the refusal shows that
    // the access check runs first and compares the whole name. The message has two spaces: one
    // belongs to the name.
    EXPECT_EQ(call("drive-settings", kLocal, "drive_status "),
              CallResult(std::unexpected("Command drive_status  not allowed by ACL")));
}

// A document with no rights (an error page) calls with an empty URL.
TEST_F(CallRouterTest, APageWithoutAUrlMayCallNothing) {
    // The drive-settings calls, and main's notify and open_url, succeed in other tests with a
    // proper URL, so here it is the empty URL that refuses them.
    const std::pair<std::string, std::string> calls[] = {
        {"drive-settings", "drive_status"}, {"drive-settings", "plugin:event|listen"},
        {"main", "plugin:event|listen"},    {"main", "plugin:notification|notify"},
        {"main", "plugin:opener|open_url"},
    };
    for (const auto& [window, command] : calls) {
        EXPECT_EQ(call(window, "", command),
                  CallResult(std::unexpected("Command " + command + " not allowed by ACL")))
            << window;
    }
}

TEST_F(CallRouterTest, TheWebWorkspaceMayNotifyAndOpenItsOwnUrls) {
    EXPECT_EQ(call("main", remote_page(), "plugin:notification|notify",
                   {{"options", {{"title", "T"}, {"body", "B"}}}}),
              CallResult(Json(nullptr)));
    EXPECT_EQ(app_->notifications(),
              (std::vector<testing::FakeAppHandle::Notification>{{"T", "B"}}));
    EXPECT_EQ(call("main", remote_page(), "plugin:notification|request_permission"),
              CallResult(Json("granted")));

    const auto own = config::default_deployment().web_app_origin() + "/doc/1";
    EXPECT_EQ(call("main", remote_page(), "plugin:opener|open_url", {{"url", own}}),
              CallResult(Json(nullptr)));
    // The command itself is allowed for this page; the refusal comes from the plugin's URL scope,
    // hence a text other than the access check's. Only the admitted URL reaches the launcher.
    EXPECT_EQ(
        call("main", remote_page(), "plugin:opener|open_url", {{"url", "https://evil.example/"}}),
        CallResult(std::unexpected("Not allowed to open url https://evil.example/")));
    EXPECT_EQ(app_->opened(), std::vector<std::string>{own});
}

// The launcher gets the serialized URL that the scope admitted, never the raw text, which an
// RFC 3986 reader may take to another host.
TEST_F(CallRouterTest, TheOpenerOpensTheUrlItChecked) {
    const auto host = config::default_deployment().web_app_host;
    // Pairs of raw and serialized URL. In the first, the backslash counts as a slash, so the host
    // ends there and "@evil.example/" becomes path. In the second, outer spaces and the tab
    // vanish, the scheme is lowercased and the inner space becomes %20. In the third, "/x/../y"
    // folds to "/y".
    const std::pair<std::string, std::string> opened[] = {
        {"https://" + host + "\\@evil.example/", "https://" + host + "/@evil.example/"},
        {"  HTTPS://" + host + "/a b\t?q#f ", "https://" + host + "/a%20b?q#f"},
        {"https://" + host + "/x/../y", "https://" + host + "/y"},
    };
    for (const auto& [raw, serialized] : opened) {
        EXPECT_EQ(call("main", remote_page(), "plugin:opener|open_url", {{"url", raw}}),
                  CallResult(Json(nullptr)))
            << raw;
    }
    // The mirror case: the backslash ends the host at evil.example, although the allowed host
    // follows the "@". The message quotes the raw text.
    const auto refused = "https://evil.example\\@" + host + "/";
    EXPECT_EQ(call("main", remote_page(), "plugin:opener|open_url", {{"url", refused}}),
              CallResult(std::unexpected("Not allowed to open url " + refused)));
    // The launcher's record must match in call order, and the refused URL must have left nothing
    // in it.
    std::vector<std::string> expected;
    for (const auto& [raw, serialized] : opened) expected.push_back(serialized);
    EXPECT_EQ(app_->opened(), expected);
}

TEST_F(CallRouterTest, ShellOpenTakesOnlyWebMailAndPhoneUrls) {
    for (const char* url :
         {"https://a.example/x", "http://a.example/", "mailto:a@b.example", "tel:+331234"}) {
        EXPECT_TRUE(call("main", remote_page(), "plugin:shell|open", {{"path", url}}).has_value())
            << url;
    }
    // Local files, scripts and even the application's own scheme are refused, although the page
    // may use the command.
    for (const char* url : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)",
                            "tirva-app://localhost/index.html", ""}) {
        EXPECT_FALSE(call("main", remote_page(), "plugin:shell|open", {{"path", url}}).has_value())
            << url;
    }
    // Four URLs were admitted above, so a count of four also proves that no refused one was
    // opened.
    EXPECT_EQ(app_->opened().size(), 4u);
}

TEST_F(CallRouterTest, UnusedPluginCommandsAreNotFoundAfterTheAccessCheck) {
    // "store" is registered as an inert plugin and "fs" is not registered at all, yet both answer
    // alike. The web page below is stopped earlier and does not learn whether the command exists.
    EXPECT_EQ(call("main", kLocal, "plugin:store|get"),
              CallResult(std::unexpected("Command plugin:store|get not found")));
    EXPECT_EQ(call("main", kLocal, "plugin:fs|exists"),
              CallResult(std::unexpected("Command plugin:fs|exists not found")));
    EXPECT_EQ(call("main", remote_page(), "plugin:store|get"),
              CallResult(std::unexpected("Command plugin:store|get not allowed by ACL")));
}

TEST_F(CallRouterTest, ListenRecordsTheCallingViewsSubscriptionAndUnlistenEndsIt) {
    // The handler number given by the page comes back as the subscription's id, and unlisten below
    // passes the same 3 as eventId.
    EXPECT_EQ(call("drive-settings", kLocal, "plugin:event|listen",
                   {{"event", "drive://event"}, {"handler", 3}}),
              CallResult(Json(3)));
    using Listeners = std::vector<std::pair<ViewId, std::vector<std::uint64_t>>>;
    // View 7 is the caller id that call() puts into each request; the page does not send it.
    EXPECT_EQ(subscriptions_->listeners("drive://event"), (Listeners{{7, {3}}}));
    EXPECT_TRUE(subscriptions_->listeners("deep-link").empty());
    EXPECT_FALSE(
        call("drive-settings", kLocal, "plugin:event|listen", {{"event", "x"}}).has_value());
    EXPECT_EQ(call("main", remote_page(), "plugin:event|listen",
                   {{"event", "drive://event"}, {"handler", 4}}),
              CallResult(std::unexpected("Command plugin:event|listen not allowed by ACL")));
    EXPECT_EQ(call("drive-settings", kLocal, "plugin:event|unlisten",
                   {{"event", "drive://event"}, {"eventId", 3}}),
              CallResult(Json(nullptr)));
    EXPECT_TRUE(subscriptions_->listeners("drive://event").empty());
}

TEST(SubscriptionsTest, AReplacedPageLosesItsSubscriptions) {
    Subscriptions subscriptions;
    // Views 1 and 2 share handler number 1, so clearing must go by view: removing by number would
    // also end the subscription of view 2.
    subscriptions.add(1, "e", 1);
    subscriptions.add(1, "e", 2);
    subscriptions.add(2, "e", 1);
    subscriptions.clear_view(1);
    using Listeners = std::vector<std::pair<ViewId, std::vector<std::uint64_t>>>;
    EXPECT_EQ(subscriptions.listeners("e"), (Listeners{{2, {1}}}));
}

TEST(PageGetsBridgeTest, LocalPagesEverywhereAndTheWebWorkspaceOnlyInTheMainWindow) {
    testing::FakeAppHandle app;
    const auto& access = app.context().access_control;
    EXPECT_TRUE(page_gets_bridge(access, "drive-settings", kLocal));
    EXPECT_TRUE(page_gets_bridge(access, "main", "tirva-app://localhost/index.html"));
    EXPECT_TRUE(page_gets_bridge(access, "main", remote_page()));
    // The web workspace page that gets a bridge in the main window gets none here, so the URL
    // alone does not decide.
    EXPECT_FALSE(page_gets_bridge(access, "drive-settings", remote_page()));
    EXPECT_FALSE(page_gets_bridge(access, "main", "https://elsewhere.example/"));
    EXPECT_FALSE(page_gets_bridge(access, "main", "about:blank"));
}

TEST(BridgeCallTest, OnlyMessagesWithTheViewsTokenAreCalls) {
    auto call =
        decode_bridge_call(R"({"token":"t1","command":"drive_status","args":{"a":1}})", "t1");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->command, "drive_status");
    EXPECT_EQ(call->args, Json({{"a", 1}}));
    // In order: a wrong token, no token, no command, a command that is not a string, text that is
    // not JSON, JSON that is not an object, and an empty message.
    for (const char* message :
         {R"({"token":"t2","command":"drive_status"})", R"({"command":"drive_status"})",
          R"({"token":"t1"})", R"({"token":"t1","command":5})", "drive_status", "[]", ""}) {
        EXPECT_FALSE(decode_bridge_call(message, "t1").has_value()) << message;
    }
    // The token must appear in the script as a quoted string, since the page's messages have to
    // carry it back.
    EXPECT_NE(bridge_script("tok").find("'tok'"), std::string::npos);
}

}  // namespace
}  // namespace tirva::shell
