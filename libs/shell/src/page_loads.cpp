/*
 * A main-frame load passes through three steps here: load_started clears accepted_,
 * response_accepted fills it, and committed moves it into page_. Until that last step page_ still
 * describes the old document, so page_is_local and decode_call go on judging by the old one.
 * Navigation decisions read page_ too, together with the one URL that application_loads leaves
 * pending.
 */
#include "page_loads.hpp"

#include "tirva/common/try.hpp"
#include "tirva/common/url.hpp"
#include "tirva/config/acl.hpp"

namespace tirva::shell {
namespace {

// Compares two URLs as serialized, so that the engine's spelling of a URL matches ours.
bool same_url(std::string_view a, std::string_view b) {
    const auto parsed_a = common::Url::parse(a);
    const auto parsed_b = common::Url::parse(b);
    if (!parsed_a || !parsed_b) return a == b;
    return parsed_a->href() == parsed_b->href();
}

}  // namespace

bool admits_navigation(const NavigationRequest& request) {
    if (!config::is_local_page(request.target)) return true;
    if (request.redirect) return false;
    return request.started_by_application || request.from_local_page;
}

PageLoads::PageLoads(TokenSource tokens) : tokens_(std::move(tokens)) {}

void PageLoads::application_loads(std::string_view url) { application_target_ = std::string(url); }

bool PageLoads::admits_navigation(std::string_view target, bool redirect) {
    const bool ours = !redirect && application_target_ && same_url(*application_target_, target);
    // Used up by the match, so a page that later leads to the same URL is not taken for the
    // application.
    if (ours) application_target_.reset();
    return shell::admits_navigation({target, redirect, ours, page_is_local()});
}

void PageLoads::load_started() { accepted_.reset(); }

std::expected<std::optional<std::string>, std::string> PageLoads::response_accepted(std::string url,
                                                                                    bool bridge) {
    // Recorded before the token is made: if that fails, the document can still commit with its
    // URL, but without a bridge.
    accepted_ = CommittedPage{std::move(url), std::nullopt};
    if (!bridge) return std::nullopt;
    auto token = TIRVA_TRY(tokens_());
    accepted_->token = token;
    return std::optional<std::string>(std::move(token));
}

void PageLoads::committed() {
    page_ = accepted_.value_or(CommittedPage{});
    accepted_.reset();
}

bool PageLoads::page_is_local() const { return page_.url && config::is_local_page(*page_.url); }

std::expected<BridgeCall, std::string> PageLoads::decode_call(std::string_view message) const {
    return decode_bridge_call(message, page_.token.value_or(std::string()));
}

}  // namespace tirva::shell
