// The address checks of both sign-ins, made before anything is sent or opened: the server's
// address must parse, use https (or any scheme on a loopback host: localhost, 127.0.0.1,
// [::1]), carry no user name or password, and hold nothing that the URL parser would drop or
// read differently from the HTTP client ('\', whitespace, control characters, '?', '#').
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tirva/common/url.hpp"

namespace tirva::app {

// The URL of `path` on the server `base_url` (trailing '/' already removed), or the failure
// text: "invalid base_url: <why>", "base_url must use https" or "base_url must not contain
// credentials".
[[nodiscard]] std::expected<common::Url, std::string> sign_in_url(std::string_view base_url,
                                                                  std::string_view path);

}  // namespace tirva::app
