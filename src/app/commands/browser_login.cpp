// Sign-in through the browser: start and cancel. The start keeps a PKCE verifier and a random
// state as the one pending sign-in and opens the server's authorize page; the deep link that
// the server sends back completes it (deep_link.cpp).
#include "commands.hpp"
#include "sign_in_url.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/api/sign_in.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kDefaultDeviceName = "Tirva Drive Desktop";

template <typename T>
std::expected<T, std::string> displayed(api::ApiResult<T> result) {
    if (!result) return std::unexpected(api::display_api_error(result.error()));
    return std::move(*result);
}

std::string device_name_or_default(const std::optional<std::string>& device_name) {
    std::string name = device_name ? common::trim_unicode_whitespace(*device_name) : "";
    return name.empty() ? std::string(kDefaultDeviceName) : name;
}

// The authorize page's URL with its four query pairs, as the URL parser writes it.
[[nodiscard]] std::expected<std::string, std::string> authorize_url(
    const std::string& base_url, const api::Pkce& pkce, const std::string& state,
    const std::string& device_name) {
    const auto page = TIRVA_TRY(sign_in_url(base_url, "/desktop/authorize"));
    const std::string query =
        common::form_urlencode({{"code_challenge", pkce.challenge},
                                {"state", state},
                                {"device_name", device_name},
                                {"platform", std::string(api::kClientPlatform)}});
    auto url = common::Url::parse(page.href() + "?" + query);
    if (!url) return std::unexpected("invalid base_url: " + url.error().message);
    return url->href();
}

}  // namespace

shell::CallResult drive_begin_browser_login(const AppPtr& app, PendingAuthState& pending,
                                            std::string base_url,
                                            std::optional<std::string> device_name) {
    auto pkce = TIRVA_TRY(displayed(api::generate_pkce()));
    auto state = TIRVA_TRY(displayed(api::generate_state()));
    std::string name = device_name_or_default(device_name);
    std::string base = api::trim_trailing_slashes(base_url);
    const std::string url = TIRVA_TRY(authorize_url(base, pkce, state, name));

    pending.set(PendingAuth{.code_verifier = std::move(pkce.verifier),
                            .state = state,
                            .base_url = std::move(base),
                            .device_name = std::move(name),
                            .started_at = pending.now()});
    if (auto opened = app->open_url(url); !opened) {
        pending.clear_if_state(state);
        return std::unexpected("failed to open browser: " + opened.error());
    }
    return nullptr;
}

shell::CallResult drive_cancel_browser_login(PendingAuthState& pending) {
    pending.clear();
    return nullptr;
}

}  // namespace tirva::app
