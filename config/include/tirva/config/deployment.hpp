// Deployment values: the hosts this build talks to and the names it is known by. The hosts come
// from CMake cache variables (TIRVA_WEB_APP_HOST, TIRVA_IDENTITY_ACCOUNTS_HOST,
// TIRVA_UPDATE_HOST, TIRVA_UPDATER_PUBKEY) so that a deployment sets them in one place.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tirva::config {

inline constexpr std::string_view kProductName = "Tirva";
// Reverse-DNS application id; also a valid GApplication id. Names the per-user data directory.
inline constexpr std::string_view kIdentifier = "com.tirva.desktop";
// URL scheme under which the embedded assets are served; only pages of this scheme are local.
inline constexpr std::string_view kAssetScheme = "tirva-app";
// Host name the asset URLs use: "tirva-app://localhost/index.html".
inline constexpr std::string_view kAssetHost = "localhost";
// Text in the embedded assets that the asset tool replaces with `web_app_origin()`.
inline constexpr std::string_view kWebAppOriginToken = "__TIRVA_WEB_APP_ORIGIN__";

// The hosts one build is made for: literal host names, optionally with ":port", checked when
// the context is built.
struct Deployment {
    std::string web_app_host;            // the web workspace; remote grants, opener scope
    std::string identity_accounts_host;  // the identity provider's accounts pages (opener scope)
    std::string update_host;             // serves "/latest.json"
    std::string updater_pubkey;          // Base64 of the minisign public key text (152 chars)

    // "https://" + web_app_host: the start page's redirect and the default server address.
    std::string web_app_origin() const { return "https://" + web_app_host; }
    // "https://" + web_app_host + "/*": the pattern of every remote grant.
    std::string web_app_pattern() const { return web_app_origin() + "/*"; }

    bool operator==(const Deployment&) const = default;
};

// The values this build was configured with.
const Deployment& default_deployment();

// Checks that each host is a literal DNS name (lower-case labels of letters, digits and '-', no
// empty label, no wildcard) with an optional port 1-65535 that an https URL keeps, so that the
// grants, scopes, origins and addresses made from them name exactly that host; and that the
// updater key has its 152 characters. The error names the value and what is wrong with it.
[[nodiscard]] std::expected<void, std::string> validate_deployment(const Deployment& deployment);

}  // namespace tirva::config
