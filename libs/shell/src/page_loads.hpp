// What the document in one web view may do, recorded load by load. A document's rights come
// from the URL of the main-frame response that was accepted for its load and then committed,
// never from the view's URL when a call arrives: that URL already names a load that has not
// committed, even a redirect that is about to be refused. Each document that gets the bridge
// gets a token of its own, and calls are read against the token of the document committed
// last, so the calls of an older document are refused. A load that commits without an accepted
// response (the engine's error page for a failed load) has no URL: no rights and no bridge.
// A navigation into the asset scheme goes ahead only when the application started it or the
// view shows one of the application's own pages, and never through a redirect.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge_script.hpp"

namespace tirva::shell {

struct NavigationRequest {
    std::string_view target;              // where the navigation (of any frame) leads
    bool redirect = false;                // a server's redirect leads there
    bool started_by_application = false;  // the application asked the view to load `target`
    bool from_local_page = false;  // the view's committed page is one of the application's own
};

// Whether the navigation may go ahead.
bool admits_navigation(const NavigationRequest& request);

struct CommittedPage {
    std::optional<std::string> url;    // none: the page has no rights
    std::optional<std::string> token;  // none: the page has no bridge
    bool operator==(const CommittedPage&) const = default;
};

class PageLoads {
  public:
    // Makes a new secret token, or says why it could not.
    using TokenSource = std::function<std::expected<std::string, std::string>()>;

    explicit PageLoads(TokenSource tokens);

    // The application asks the view to load `url`.
    void application_loads(std::string_view url);
    // Decides a navigation of the view to `target`; the application's own request counts once.
    bool admits_navigation(std::string_view target, bool redirect);
    // A main-frame load starts: what was accepted for an earlier one does not carry over.
    void load_started();
    // The main-frame response of the current load, for the document at `url`, is accepted.
    // With `bridge`, gives the token to build into that document's bridge; fails when no token
    // could be made (the document then has no bridge).
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> response_accepted(
        std::string url, bool bridge);
    // The current load committed: its document replaces the old one.
    void committed();

    const CommittedPage& page() const { return page_; }
    // Whether the committed page is one of the application's own.
    bool page_is_local() const;
    // Reads a posted call against the committed document's token; refused when it has none.
    [[nodiscard]] std::expected<BridgeCall, std::string> decode_call(
        std::string_view message) const;

  private:
    TokenSource tokens_;
    std::optional<std::string> application_target_;  // until its navigation is decided
    std::optional<CommittedPage> accepted_;          // the current load's accepted response
    CommittedPage page_;
};

}  // namespace tirva::shell
