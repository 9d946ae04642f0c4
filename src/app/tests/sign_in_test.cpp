// Both sign-ins against the local drive server, from the command or the deep link to the
// stored token, the recorded account and the started engine.
#include "tirva/api/sign_in.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "commands.hpp"
#include "deep_link.hpp"
#include "drive_fixture.hpp"
#include "hooks.hpp"
#include "tirva/api/http_client.hpp"
#include "tirva/drive/accounts.hpp"
#include "tirva/fakedrive/server.hpp"

namespace tirva::app {
namespace {

using namespace std::chrono_literals;
using testing::read_text;

// Every byte as %XX: the link's query is form-decoded before the code is sent.
std::string percent_encoded(std::string_view text) {
    std::string out;
    // The cast matters because char may be signed: a byte above 0x7F would otherwise be formatted
    // as a negative number. With it, 'a' (0x61) becomes "%61" and 0xC3 becomes "%C3".
    for (const char c : text) out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    return out;
}

// Keeps the head of an answer and drops its body.
class HeadReader final : public api::ResponseReader {
  public:
    bool begin(const api::ResponseHead& answer) override {
        head = answer;
        return true;
    }
    bool write(std::span<const std::byte>) override { return true; }
    api::ResponseHead head;
};

// Sets a running local drive server beside the application of the base fixture. A test starts a
// sign-in by command or link, waits for the exchange task to end, and then compares both sides:
// what the application stored, emitted and started, and what the server counted.
class SignInTest : public testing::DriveFixture {
  protected:
    void SetUp() override {
        DriveFixture::SetUp();
        // The link handlers are given only the application, so they have to find the pending
        // sign-in among its states. The fixture holds the same shared object, which lets a test
        // fill it and look into it.
        app->states().manage(pending);
        fakedrive::ServerOptions options;
        options.data_dir = home.path() / "server";
        options.drive.organization_id = "org-7";
        options.drive.organization_name = "Acme, Inc.";
        auto started = fakedrive::FakeDriveServer::start(options);
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        server->drive().add_user("ann@example.com", "secret");
    }
    void TearDown() override {
        // The server is stopped last, so whatever the base fixture still has to wind down finds it
        // answering.
        DriveFixture::TearDown();
        server->stop();
    }

    std::vector<std::string> auth_completions() const {
        std::vector<std::string> payloads;
        for (const auto& emitted : app->emitted()) {
            if (emitted.event == "drive://auth-complete") payloads.push_back(emitted.payload_text);
        }
        return payloads;
    }
    // Counted by the server, so it tells what really arrived there and not what the application
    // believes it sent. The count grows through the whole test; a test with several links compares
    // it with an earlier reading.
    std::uint64_t exchanges() const { return server->faults().request_count("exchange_code"); }
    // A pending sign-in for the server with state "xyz", and a code the server issued for it.
    std::string pending_with_code() {
        // The two halves of the PKCE pair part here: the verifier stays in the pending sign-in and
        // the server gets the challenge. A code from this server can thus be exchanged only while
        // that same pending sign-in is in place. The start time comes from the manual clock, so a
        // test ages the sign-in by advancing it.
        auto pkce = api::generate_pkce();
        pending->set({pkce->verifier, "xyz", server->base_url(), "Ann's Mac", clock->now()});
        return *server->drive().authorize(pkce->challenge, "Ann's Mac", "macos");
    }
    void open_link(const std::string& link) {
        // The link arrives as a second launch would pass it on: the program's path first, the link
        // as its argument.
        on_second_instance(app, {"/usr/bin/tirva", link}, "/");
        wait_for_exchanges();
    }
    // Waits until every code exchange started so far has ended (the engine's event forwarder
    // runs on, so not every task ends).
    void wait_for_exchanges() const {
        // Tasks are counted by name, so others that started or ended meanwhile do not disturb the
        // comparison. With no exchange started both counts are 0 and the wait ends at once, which
        // is what a refused link gives.
        const auto count = [](const std::vector<std::string>& names) {
            return std::ranges::count(names, std::string("exchange_auth_code"));
        };
        ASSERT_TRUE(
            testing::eventually([&] { return count(app->finished()) == count(app->spawned()); }));
    }

    std::unique_ptr<fakedrive::FakeDriveServer> server;
    // Must stay declared before the pending sign-in, whose initializer uses the clock.
    std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
    std::shared_ptr<PendingAuthState> pending = std::make_shared<PendingAuthState>(clock);
};

TEST_F(SignInTest, PasswordSignInStoresTheTokenRecordsTheAccountAndStartsTheEngine) {
    // The added slash separates two uses of the address: the keychain entry and the account record
    // are found under the form without it, while the state keeps what was typed.
    const std::string base_url = server->base_url() + "/";
    auto answer = drive_login(app, state, base_url, "ann@example.com", "secret", "Ann's Mac");
    ASSERT_TRUE(answer) << answer.error();
    // Exactly two fields, the organization and the device, so the token itself is not handed to
    // the caller.
    EXPECT_EQ(answer->size(), 2u);
    EXPECT_EQ((*answer)["organizationId"], "org-7");
    EXPECT_FALSE((*answer)["deviceId"].get<std::string>().empty());

    const auto token = open_server_keychain_entry(secrets, server->base_url())->read();
    ASSERT_TRUE(token);
    // The server judges the stored text, which proves more than that some entry exists.
    EXPECT_TRUE(server->drive().token_valid(*token));
    // The organization is "Acme, Inc." but its folder is "Acme, Inc": the final dot is dropped,
    // the comma and the space stay.
    const auto folder = home.path() / "Tirva Drive" / "Acme, Inc";
    // The whole text is compared, which fixes the order of the keys, the indentation by two spaces
    // and the lack of a final newline.
    EXPECT_EQ(read_text(accounts_file()), "[\n  {\n    \"base_url\": \"" + server->base_url() +
                                              "\",\n    \"organization_id\": \"org-7\",\n"
                                              "    \"local_root\": \"" +
                                              folder.string() + "\"\n  }\n]");
    const auto daemons_started = daemons.records();
    ASSERT_EQ(daemons_started.size(), 1u);
    EXPECT_EQ(daemons_started[0].config.local_root, folder);
    EXPECT_EQ(daemons_started[0].config.device_name, "Ann's Mac");
    EXPECT_EQ(*state.base_url.lock(), base_url);  // as typed
}

TEST_F(SignInTest, PasswordSignInFailuresAnswerTheirTextsAndStoreNothing) {
    auto wrong = drive_login(app, state, server->base_url(), "ann@example.com", "nope", "Mac");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("authentication error: ")) << wrong.error();
    // A wrong password ends the sign-in at its first step, so no device token is asked for.
    EXPECT_EQ(server->faults().request_count("device_token"), 0u);

    // This time the password is right and the second step fails. The answer joins the kind of
    // error, the status line and the body of the server's reply.
    server->faults().add({.operation = "device_token", .status = 500, .body = "down"});
    EXPECT_EQ(
        drive_login(app, state, server->base_url(), "ann@example.com", "secret", "Mac").error(),
        "transient error: 500 Internal Server Error: down");

    // Refused before anything is sent: the password never leaves for a plain-http host.
    EXPECT_EQ(drive_login(app, state, "http://drive.example.com", "a", "b", "c").error(),
              "base_url must use https");
    // Credentials in the address are refused over https too, so this is a rule of its own.
    EXPECT_EQ(drive_login(app, state, "https://u:p@drive.example.com", "a", "b", "c").error(),
              "base_url must not contain credentials");

    // Checked after all four attempts: none of them left a token, an engine or an accounts file
    // behind.
    EXPECT_TRUE(secrets->items().empty());
    EXPECT_TRUE(daemons.records().empty());
    EXPECT_FALSE(std::filesystem::exists(accounts_file()));
}

TEST_F(SignInTest, BrowserSignInCompletesThroughASecondLaunch) {
    ASSERT_TRUE(drive_begin_browser_login(app, *pending, server->base_url(), "Ann's Mac"));
    // The application handle records the address to open and launches nothing, so the test can
    // play the browser with it.
    ASSERT_EQ(app->opened().size(), 1u);

    // The browser: the server approves at once and sends it to the application's link.
    const api::HttpClient browser;
    HeadReader reader;
    api::HttpRequest request;
    request.method = "GET";
    request.url = app->opened()[0];
    ASSERT_TRUE(browser.send(request, reader));
    // The client has to hand the redirect back unfollowed, since its Location is the tirva link
    // the test needs.
    ASSERT_EQ(reader.head.status, 302);
    const std::string link(reader.head.header("Location").value_or(""));
    ASSERT_TRUE(link.starts_with("tirva://drive-auth?code=")) << link;

    open_link(link);
    EXPECT_EQ(auth_completions(), std::vector<std::string>{R"({"ok":true})"});
    EXPECT_EQ(app->window_ops(), std::vector<std::string>{});  // a link shows no window
    const auto token = open_server_keychain_entry(secrets, server->base_url())->read();
    ASSERT_TRUE(token);
    EXPECT_TRUE(server->drive().token_valid(*token));  // the server checked the verifier
    ASSERT_EQ(daemons.records().size(), 1u);
    EXPECT_EQ(daemons.records()[0].config.device_name, "Ann's Mac");
    // A completed sign-in empties the pending slot, which is why opening the same link again below
    // does nothing.
    EXPECT_FALSE(pending->peek());

    open_link(link);  // used up: nothing more happens
    EXPECT_EQ(auth_completions().size(), 1u);
    EXPECT_EQ(exchanges(), 1u);
}

TEST_F(SignInTest, ALinkIsHonouredOnlyWithinTenMinutesAndOnlyForItsState) {
    struct Case {
        std::chrono::seconds age;
        bool exchanged;
    };
    // The limit is inclusive: at 600 seconds the link is still exchanged, at 601 it is not. Each
    // round sets a new pending sign-in before it advances the clock, so the ages do not add up.
    for (const Case c : {Case{599s, true}, Case{600s, true}, Case{601s, false}}) {
        const std::string code = pending_with_code();
        clock->advance(c.age);
        const auto before = exchanges();
        open_link("tirva://drive-auth?code=" + code + "&state=xyz");
        EXPECT_EQ(exchanges() - before, c.exchanged ? 1u : 0u) << c.age.count();
        // A link that came too late leaves the pending sign-in where it was; only an exchange
        // takes it out. The next round then overwrites it.
        EXPECT_EQ(pending->peek().has_value(), !c.exchanged) << c.age.count();
    }
    EXPECT_EQ(auth_completions(), std::vector<std::string>(2, R"({"ok":true})"));

    const std::string code = pending_with_code();
    // In turn: a state that differs only in case, no state, no code, and an empty state. None may
    // start an exchange or use up the pending sign-in.
    for (const std::string& link : std::vector<std::string>{
             "tirva://drive-auth?code=" + code + "&state=xyZ", "tirva://drive-auth?code=" + code,
             "tirva://drive-auth?state=xyz", "tirva://drive-auth?code=" + code + "&state="}) {
        open_link(link);
    }
    EXPECT_EQ(auth_completions().size(), 2u);
    EXPECT_EQ(exchanges(), 2u);
    // The right link still works afterwards, whatever follows the host.
    open_link("TIRVA://drive-auth/callback?state=xyz&code=" + percent_encoded(code) +
              "&code=other");
    // A third exchange is possible only because the four links above left the pending sign-in
    // alone. It also shows that an upper-case scheme, a path after the host and another order of
    // the parameters are accepted.
    EXPECT_EQ(auth_completions().size(), 3u);
    EXPECT_EQ(exchanges(), 3u);
}

TEST_F(SignInTest, TheSameLinkOpenedTwiceAtOnceIsExchangedOnce) {
    const std::string code = pending_with_code();
    const auto url = *common::Url::parse("tirva://drive-auth?code=" + code + "&state=xyz");
    auto first = std::async(std::launch::async, [&] { handle_deep_link(app, url); });
    auto second = std::async(std::launch::async, [&] { handle_deep_link(app, url); });
    // Both handlers must have returned before the wait: it compares only the exchanges started so
    // far, and could otherwise end before one of them had started its own.
    first.get();
    second.get();
    wait_for_exchanges();
    EXPECT_EQ(exchanges(), 1u);
    EXPECT_EQ(auth_completions(), std::vector<std::string>{R"({"ok":true})"});
}

TEST_F(SignInTest, AFailedExchangeIsReportedAndUsesThePendingSignInUp) {
    // The issued code is dropped on purpose; only the pending sign-in with state "xyz" is wanted,
    // so that the forged code gets as far as the server.
    pending_with_code();
    open_link("tirva://drive-auth?code=forged&state=xyz");
    const auto completions = auth_completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].starts_with(R"({"ok":false,"error":"authentication error: )"))
        << completions[0];
    // The slot is emptied although the exchange failed, so a new try needs a new sign-in, and the
    // second opening adds no completion.
    EXPECT_FALSE(pending->peek());
    open_link("tirva://drive-auth?code=forged&state=xyz");
    EXPECT_EQ(auth_completions().size(), 1u);
    EXPECT_TRUE(secrets->items().empty());
}

TEST_F(SignInTest, OtherLinksReachThePagesAsText) {
    app->on_open_urls(deep_link_listener(app));
    const auto listener = app->open_urls_handler();
    // The host is compared with its case: "Drive-Auth" is not the sign-in link, so it goes to the
    // pages unchanged and starts no exchange.
    listener({"tirva://open?x=1", "tirva://Drive-Auth?code=abc&state=xyz"});
    listener({"tirva://dropped", "not a url"});  // one bad URL drops the whole list
    wait_for_exchanges();
    const auto emitted = app->emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "deep-link");
    EXPECT_EQ(emitted[0].payload, "tirva://open?x=1");
    EXPECT_EQ(emitted[1].payload, "tirva://Drive-Auth?code=abc&state=xyz");
}

}  // namespace
}  // namespace tirva::app
