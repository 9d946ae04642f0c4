#include "tirva/api/sign_in.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/api_error_printer.hpp"
#include "support/scripted_server.hpp"

namespace tirva::api {
namespace {

using testing::raw_answer;
using testing::ScriptedServer;

const std::string kTokenAnswer =
    raw_answer(200, "OK", {{"Content-Type", "application/json"}},
               R"({"deviceId":"d1","token":"secret","expiresAt":"2030","organizationId":"o1"})");
const DeviceTokenResponse kToken{"d1", "secret", "2030", "o1", ""};

TEST(LoginWithPassword, SignsInThenAsksForTheTokenWithTheSessionCookie) {
    ScriptedServer server;
    server.answer(raw_answer(200, "OK", {{"Set-Cookie", "sid=s1; Path=/; HttpOnly"}}, "<html/>"));
    server.answer(kTokenAnswer);

    auto token =
        login_with_password(server.base_url() + "///", "me@example.com", "p\"\\\n\u00e9", "My Mac");
    ASSERT_TRUE(token) << display_api_error(token.error());
    EXPECT_EQ(*token, kToken);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request_line, "POST /api/auth/sign-in/email HTTP/1.1");
    EXPECT_EQ(requests[0].body,
              "{\"email\":\"me@example.com\",\"password\":\"p\\\"\\\\\\n\u00e9\"}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
    EXPECT_EQ(requests[1].request_line, "POST /api/auth/device/token HTTP/1.1");
    EXPECT_EQ(requests[1].body, R"({"appVersion":"0.1.0","name":"My Mac","platform":"macos"})");
    EXPECT_EQ(requests[1].header("Cookie"), "sid=s1");
    for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), std::nullopt);

    // The cookie went with that sign-in: a new one starts without it.
    server.answer(raw_answer(401, "Unauthorized", {}, "wrong password"));
    EXPECT_EQ(login_with_password(server.base_url(), "a", "b", "c").error(),
              ApiError::auth("wrong password"));
    ASSERT_EQ(server.requests().size(), 3u);  // no token request after a refused sign-in
    EXPECT_EQ(server.requests()[2].header("Cookie"), std::nullopt);
}

TEST(LoginWithPassword, FailuresOfTheTokenRequest) {
    struct Case {
        std::string answer;
        ApiError expected;
    };
    const Case cases[] = {
        {raw_answer(401, "Unauthorized", {}, "no session"), ApiError::auth("no session")},
        {raw_answer(200, "OK", {}, R"({"deviceId":"d","expiresAt":"x","organizationId":"o"})"),
         ApiError::terminal("invalid device/token response: error decoding response body")},
        {raw_answer(500, "Oops", {}, "down"),
         ApiError::transient("500 Internal Server Error: down")},
    };
    for (const Case& c : cases) {
        ScriptedServer server;
        server.answer(raw_answer(204, "No Content"));
        server.answer(c.answer);
        EXPECT_EQ(login_with_password(server.base_url(), "a", "b", "c").error(), c.expected);
    }
}

TEST(ExchangeCode, PostsCodeAndVerifierWithoutCookiesOrToken) {
    ScriptedServer server;
    server.answer(kTokenAnswer);
    server.answer(raw_answer(200, "OK", {}, "not json"));

    auto token = exchange_code(server.base_url() + "/", "c0de", "v3rifier");
    ASSERT_TRUE(token) << display_api_error(token.error());
    EXPECT_EQ(*token, kToken);
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.request_line, "POST /api/auth/device/token/exchange HTTP/1.1");
    EXPECT_EQ(request.body, R"({"appVersion":"0.1.0","code":"c0de","code_verifier":"v3rifier"})");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);

    EXPECT_EQ(exchange_code(server.base_url(), "c", "v").error(),
              ApiError::terminal("invalid token/exchange response: error decoding response body"));
}

TEST(SignIn, CredentialsGoOnlyOverHttpsOrToLoopback) {
    const ApiError refused = ApiError::terminal("base_url must use https");
    EXPECT_EQ(login_with_password("http://example.invalid/", "a", "b", "c").error(), refused);
    EXPECT_EQ(exchange_code("http://192.168.1.2", "c", "v").error(), refused);
}

TEST(SignIn, RedirectsAreFollowedWithinTheServerOnly) {
    ScriptedServer server;
    ScriptedServer elsewhere;  // another port of the same loopback host: another origin
    server.answer(raw_answer(307, "Temporary Redirect", {{"Location", "/moved/exchange"}}));
    server.answer(kTokenAnswer);
    auto followed = exchange_code(server.base_url(), "c", "v");
    ASSERT_TRUE(followed) << display_api_error(followed.error());
    EXPECT_EQ(server.requests().at(1).request_line, "POST /moved/exchange HTTP/1.1");
    EXPECT_EQ(server.requests().at(1).body, server.requests().at(0).body);

    server.answer(raw_answer(307, "Temporary Redirect",
                             {{"Location", elsewhere.base_url() + "/api/auth/sign-in/email"}}));
    auto refused = login_with_password(server.base_url(), "me", "secret", "Mac");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Terminal);
    EXPECT_TRUE(elsewhere.requests().empty());  // the password never left for the other origin
}

[[nodiscard]] std::expected<std::vector<std::byte>, std::string> zeros(std::size_t count) {
    return std::vector<std::byte>(count, std::byte{0});
}

TEST(Pkce, KnownVectors) {
    auto from_zeros = generate_pkce(zeros);
    ASSERT_TRUE(from_zeros);
    EXPECT_EQ(from_zeros->verifier, std::string(43, 'A'));
    EXPECT_EQ(from_zeros->challenge, "DwBzhbb51LfusnSGBa_hqYSgo7-j8BTQnip4TOnlzRo");

    // The example of the PKCE standard.
    const std::vector<unsigned char> octets = {
        116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
        22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    auto example = generate_pkce([&](std::size_t count) {
        EXPECT_EQ(count, 32u);
        std::vector<std::byte> bytes;
        for (unsigned char octet : octets) bytes.push_back(std::byte{octet});
        return std::expected<std::vector<std::byte>, std::string>(bytes);
    });
    ASSERT_TRUE(example);
    EXPECT_EQ(*example, (Pkce{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"}));

    EXPECT_EQ(generate_state(zeros), std::string(22, 'A'));
}

TEST(Pkce, RandomValuesAndFailures) {
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        auto pkce = generate_pkce();
        auto state = generate_state();
        ASSERT_TRUE(pkce && state);
        EXPECT_EQ(pkce->verifier.size(), 43u);
        EXPECT_EQ(pkce->challenge.size(), 43u);
        EXPECT_EQ(state->size(), 22u);
        EXPECT_EQ(pkce->verifier.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        seen.insert(pkce->verifier);
        seen.insert(*state);
    }
    EXPECT_EQ(seen.size(), 6u);

    auto broken = [](std::size_t) -> std::expected<std::vector<std::byte>, std::string> {
        return std::unexpected("no entropy");
    };
    EXPECT_EQ(generate_pkce(broken).error(), ApiError::terminal("RNG unavailable: no entropy"));
    EXPECT_EQ(generate_state(broken).error(), ApiError::terminal("RNG unavailable: no entropy"));
}

}  // namespace
}  // namespace tirva::api
