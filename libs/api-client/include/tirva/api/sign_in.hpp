// The sign-in requests that obtain an account's bearer token (e-mail and password, or the
// code of a browser sign-in), and the PKCE pair and state value of a browser sign-in.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/api/api_error.hpp"
#include "tirva/api/records.hpp"

namespace tirva::api {

// The platform name that the server knows this client by.
inline constexpr std::string_view kClientPlatform = "macos";
// The application version that the token requests send, whatever the application's own is.
inline constexpr std::string_view kClientAppVersion = "0.1.0";

// Both sign-in requests refuse a base URL as `ApiClient`'s operations do, before anything is sent.

// Signs in with e-mail and password, then asks for a device token in the same session (the
// session cookie lives in memory for these two requests only).
[[nodiscard]] ApiResult<DeviceTokenResponse> login_with_password(std::string_view base_url,
                                                                 std::string_view email,
                                                                 std::string_view password,
                                                                 std::string_view device_name);

// Exchanges a browser sign-in's authorization code and PKCE verifier for a device token.
[[nodiscard]] ApiResult<DeviceTokenResponse> exchange_code(std::string_view base_url,
                                                           std::string_view code,
                                                           std::string_view code_verifier);

// `count` random bytes, or why none could be had.
using RandomSource =
    std::function<std::expected<std::vector<std::byte>, std::string>(std::size_t count)>;

struct Pkce {
    std::string verifier;   // 43 base64url characters
    std::string challenge;  // base64url of the SHA-256 of the verifier
    bool operator==(const Pkce&) const = default;
};

// The PKCE pair (S256) from 32 random bytes; `Terminal` "RNG unavailable: {}" without them.
[[nodiscard]] ApiResult<Pkce> generate_pkce(const RandomSource& random);
[[nodiscard]] ApiResult<Pkce> generate_pkce();

// A state value of 22 base64url characters from 16 random bytes.
[[nodiscard]] ApiResult<std::string> generate_state(const RandomSource& random);
[[nodiscard]] ApiResult<std::string> generate_state();

}  // namespace tirva::api
