/*
 * Obtains a device token in one of two ways, by email and password or by exchanging a code, and
 * generates the random values that the code route needs. Both routes build their requests with
 * json_post, send them through the detail helpers and decode the reply with
 * decode_device_token_response. For the code route, generate_pkce comes first, and its verifier
 * must be kept until exchange_code sends it.
 */
#include "tirva/api/sign_in.hpp"

#include "exchange.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/api/http_client.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/try.hpp"

namespace tirva::api {
namespace {

using common::OrderedJson;

// A JSON POST to `base_url` + `path` without Authorization.
[[nodiscard]] ApiResult<HttpRequest> json_post(std::string_view base_url, std::string_view path,
                                               const OrderedJson& body) {
    // Trailing slashes are trimmed because the paths passed in start with one; a base ending in
    // "/" would otherwise produce "//api".
    auto url = TIRVA_TRY(detail::credential_url(trim_trailing_slashes(base_url), path, {}));
    auto bytes = TIRVA_TRY(detail::json_body(body));
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(bytes);
    request.confidential = true;
    // The body (a password, a code and its verifier) must not be replayed to another server.
    request.same_origin_redirects = true;
    return request;
}

[[nodiscard]] ApiResult<std::vector<std::byte>> random_or_error(const RandomSource& random,
                                                                std::size_t count) {
    auto bytes = random(count);
    // Turns the source's text error into a terminal ApiError, so no verifier or state is made
    // without random bytes.
    if (!bytes) return std::unexpected(ApiError::terminal("RNG unavailable: " + bytes.error()));
    return std::move(*bytes);
}

}  // namespace

ApiResult<DeviceTokenResponse> login_with_password(std::string_view base_url,
                                                   std::string_view email,
                                                   std::string_view password,
                                                   std::string_view device_name) {
    // Both requests are built before anything is sent, so a failure to build either one ends the
    // login before the password leaves the process.
    auto sign_in = TIRVA_TRY(json_post(base_url, "/api/auth/sign-in/email",
                                       OrderedJson{{"email", email}, {"password", password}}));
    auto token_request = TIRVA_TRY(json_post(base_url, "/api/auth/device/token",
                                             OrderedJson{{"appVersion", kClientAppVersion},
                                                         {"name", device_name},
                                                         {"platform", kClientPlatform}}));

    // The second request carries no Authorization or password, so the cookies set by the sign-in
    // reply are what link the two. They must therefore share this client, whose lifetime ends with
    // the call.
    const HttpClient http(HttpClient::Options{.keep_cookies = true});
    // Only success matters here; an error returns at once and the token is never requested.
    TIRVA_TRY(detail::send_ignoring_body(http, sign_in));
    return detail::send_for_record(http, token_request, "device/token",
                                   decode_device_token_response);
}

ApiResult<DeviceTokenResponse> exchange_code(std::string_view base_url, std::string_view code,
                                             std::string_view code_verifier) {
    auto request = TIRVA_TRY(json_post(
        base_url, "/api/auth/device/token/exchange",
        OrderedJson{
            {"appVersion", kClientAppVersion}, {"code", code}, {"code_verifier", code_verifier}}));
    // One request is enough, so no cookies need keeping: the code and its verifier travel in the
    // body.
    const HttpClient http;
    return detail::send_for_record(http, request, "token/exchange", decode_device_token_response);
}

ApiResult<Pkce> generate_pkce(const RandomSource& random) {
    // At 6 bits per character, 32 bytes (256 bits) encode to 43 characters, the shortest verifier
    // PKCE allows, so a smaller count would break the exchange.
    auto bytes = TIRVA_TRY(random_or_error(random, 32));
    Pkce pkce;
    pkce.verifier = common::base64url_encode(std::span<const std::byte>(bytes));
    // The hash covers the encoded verifier text, not the raw bytes, because the server recomputes
    // it from the text it receives.
    pkce.challenge = common::base64url_encode(common::sha256_digest(pkce.verifier));
    return pkce;
}

ApiResult<Pkce> generate_pkce() { return generate_pkce(common::random_bytes); }

ApiResult<std::string> generate_state(const RandomSource& random) {
    // 16 bytes give 128 random bits, or 22 base64url characters before any padding.
    auto bytes = TIRVA_TRY(random_or_error(random, 16));
    return common::base64url_encode(std::span<const std::byte>(bytes));
}

ApiResult<std::string> generate_state() { return generate_state(common::random_bytes); }

}  // namespace tirva::api
