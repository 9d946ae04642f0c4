#include "tirva/config/deployment.hpp"

#include <fmt/format.h>

#include "tirva/common/try.hpp"
#include "tirva/common/url.hpp"

namespace tirva::config {
namespace {

std::expected<void, std::string> check_host(std::string_view what, std::string_view host) {
    const auto url = common::Url::parse(fmt::format("https://{}/", host));
    const auto port_text = url && url->port() ? ":" + std::to_string(*url->port()) : "";
    if (host.empty() || !url || !url->username().empty() || !url->password().empty() ||
        url->hostname() + port_text != host)
        return std::unexpected(
            fmt::format("{} \"{}\" is not a plain lower-case host name", what, host));
    return {};
}

}  // namespace

const Deployment& default_deployment() {
    static const Deployment deployment{
        .web_app_host = TIRVA_WEB_APP_HOST,
        .identity_accounts_host = TIRVA_IDENTITY_ACCOUNTS_HOST,
        .update_host = TIRVA_UPDATE_HOST,
        .updater_pubkey = TIRVA_UPDATER_PUBKEY,
    };
    return deployment;
}

std::expected<void, std::string> validate_deployment(const Deployment& deployment) {
    TIRVA_TRY(check_host("web application host", deployment.web_app_host));
    TIRVA_TRY(check_host("identity provider host", deployment.identity_accounts_host));
    TIRVA_TRY(check_host("update host", deployment.update_host));
    if (deployment.updater_pubkey.size() != 152)
        return std::unexpected(fmt::format("updater public key has {} characters instead of 152",
                                           deployment.updater_pubkey.size()));
    return {};
}

}  // namespace tirva::config
