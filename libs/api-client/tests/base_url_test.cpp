// The base URL check shared by the drive operations and the sign-in requests.
#include <gtest/gtest.h>

#include <optional>

#include "support/api_error_printer.hpp"
#include "support/fake_credential.hpp"
#include "support/scripted_server.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/api/sign_in.hpp"

namespace tirva::api {
namespace {

using testing::FakeCredential;
using testing::FakeKeychain;
using testing::raw_answer;
using testing::ScriptedServer;

// The error of a failed result, none for a success: printed readably by a failing check.
template <typename T>
std::optional<ApiError> error_of(const ApiResult<T>& result) {
    // The empty optional never equals an expected error, so a call that wrongly succeeds shows up
    // as a failed comparison.
    if (result) return std::nullopt;
    return result.error();
}

TEST(BaseUrl, RefusedFormsFailBeforeAnyConnection) {
    ScriptedServer server;
    auto keychain = std::make_shared<FakeKeychain>();
    // With a token in the keychain, a refusal cannot be mistaken for the "no token available"
    // error.
    keychain->store("tok");
    // Each form points at the live server, so a missed check would open a connection.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string base = server.base_url();
    const std::string credentials = "invalid base_url: it must not contain credentials";
    const std::string query_or_fragment = "invalid base_url: it must not contain '?' or '#'";
    const std::string characters =
        "invalid base_url: it must not contain '\\', whitespace or control characters";
    // An empty part is refused like a filled one: a '?' or '#' with nothing after it, or a
    // password without a user name. The zero byte is built with std::string(1, '\0') because
    // appending the literal "\0" would add nothing.
    const struct {
        std::string base_url;
        std::string message;
    } cases[] = {
        {"http://user:secret@" + host, credentials},
        {"http://user@" + host + "/", credentials},
        {"http://:secret@" + host, credentials},
        {base + "?a=b", query_or_fragment},
        {base + "/?", query_or_fragment},
        {base + "#top", query_or_fragment},
        {base + "/x#", query_or_fragment},
        {base + "\\x", characters},
        {"http:\\\\" + host, characters},
        {" " + base, characters},
        {base + "/a b", characters},
        {base + "\t", characters},
        {"http://127.0.0.1:\n" + std::to_string(server.port()), characters},
        {base + "/\r", characters},
        {base + std::string(1, '\0'), characters},
        {base + "/\x7F", characters},
        {"", "invalid base_url: invalid URL: missing scheme"},
        {"///", "invalid base_url: invalid URL: missing scheme"},
    };
    for (const auto& c : cases) {
        const std::optional<ApiError> refused = ApiError::terminal(c.message);
        // Constructing the client with a bad URL reports nothing; the error comes back from each
        // call made through it.
        ApiClient client(c.base_url, std::make_unique<FakeCredential>(keychain));
        EXPECT_EQ(error_of(client.delete_node("1")), refused) << c.base_url;
        EXPECT_EQ(error_of(client.get_changes(0, 10)), refused) << c.base_url;
        // The sign-in functions take the base URL directly, without a client, and must give the
        // same error with the same text.
        EXPECT_EQ(error_of(login_with_password(c.base_url, "a@b.c", "pw", "Mac")), refused)
            << c.base_url;
        EXPECT_EQ(error_of(exchange_code(c.base_url, "code", "verifier")), refused) << c.base_url;
    }
    // This has to be read before the accepted request below, which opens the first connection.
    EXPECT_EQ(server.connections(), 0);

    // A port and a trailing '/' are fine.
    server.answer(raw_answer(204, "No Content"));
    // The extra '/' must not reach the request path: the request line checked below starts with
    // "/api", not "//api".
    ApiClient client(base + "/", std::make_unique<FakeCredential>(keychain));
    ASSERT_TRUE(client.delete_node("1"));
    // Stops the test here if nothing was recorded, since front() on an empty list is undefined.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().request_line, "DELETE /api/drive/nodes/1 HTTP/1.1");
}

}  // namespace
}  // namespace tirva::api
