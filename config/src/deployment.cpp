#include "tirva/config/deployment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

#include "tirva/common/try.hpp"
#include "tirva/common/url.hpp"

namespace tirva::config {
namespace {

bool is_label_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Dot-separated labels of lower-case letters, digits and '-', none of them empty: no wildcard,
// no trailing dot, no upper case.
bool is_literal_dns_name(std::string_view name) {
    if (name.empty()) return false;
    for (const auto label : std::views::split(name, '.')) {
        if (label.empty() || !std::ranges::all_of(label, is_label_character)) return false;
    }
    return true;
}

// A decimal port from 1 to 65535, written without leading zeros.
bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.front() == '0' ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoul(std::string(text)) <= 65535;
}

// The host must be a literal name, optionally with a port, that an https URL keeps exactly as
// written: the URL parser would turn numeric forms such as "0x7f.1" into another host and drop
// the default port 443, and then the origins made from the host would not say what it says.
[[nodiscard]] std::expected<void, std::string> check_host(std::string_view what,
                                                          std::string_view host) {
    const auto refused = [&] {
        return std::unexpected(fmt::format(
            "{} \"{}\" is not a literal host name: lower-case labels of letters, digits and '-' "
            "separated by single dots, optionally \":<port>\" (1-65535, not 443)",
            what, host));
    };
    const auto colon = host.find(':');
    if (!is_literal_dns_name(host.substr(0, colon)) ||
        (colon != std::string_view::npos && !is_port(host.substr(colon + 1))))
        return refused();
    const auto url = common::Url::parse(fmt::format("https://{}/", host));
    if (!url || url->host() != host) return refused();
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
