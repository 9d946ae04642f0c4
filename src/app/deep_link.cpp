// Deep links: every `tirva` URL the application is opened with. `tirva://drive-auth?code=…&state=…`
// answers the pending browser sign-in: its code is exchanged for a device token at the server
// the sign-in started with, the login is completed and the pages hear the outcome as
// `drive://auth-complete`. Any other URL reaches the local pages as the `deep-link` event.
// Links come from outside the application: a link that answers no pending sign-in does
// nothing, and a forwarded URL travels as the event's argument only.
#include "deep_link.hpp"

#include "hooks.hpp"
#include "login_completion.hpp"
#include "tirva/api/sign_in.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kAuthCompleteEvent = "drive://auth-complete";
constexpr std::string_view kDeepLinkEvent = "deep-link";

// The value of the first pair named `name`.
std::optional<std::string> first_value(const common::FormPairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) return value;
    }
    return std::nullopt;
}

}  // namespace

void emit_auth_complete(shell::AppHandle& app, const std::optional<std::string>& error) {
    common::OrderedJson payload{{"ok", !error}};
    if (error) payload["error"] = *error;
    (void)app.emit_json_text(kAuthCompleteEvent, common::write_json(payload));
}

void exchange_auth_code(const std::shared_ptr<shell::AppHandle>& app, std::string_view code,
                        const std::optional<std::string>& state) {
    if (!state) return;
    const auto pending_state = app->states().get<PendingAuthState>();
    if (!pending_state) return;
    const auto pending = pending_state->take_answered(*state);
    if (!pending) return;

    auto token = api::exchange_code(pending->base_url, code, pending->code_verifier);
    if (!token) return emit_auth_complete(*app, api::display_api_error(token.error()));
    const auto drive_state = app->states().get<DriveState>();
    if (!drive_state) return emit_auth_complete(*app, "state `state` is not managed");
    auto login = complete_login(app, pending->base_url, *token, pending->device_name, *drive_state);
    emit_auth_complete(*app, login ? std::nullopt : std::optional(std::move(login.error())));
}

void handle_deep_link(const std::shared_ptr<shell::AppHandle>& app, const common::Url& url) {
    const bool signs_in = url.scheme() == "tirva" && url.hostname() == "drive-auth";
    if (!signs_in) {
        (void)app->emit(kDeepLinkEvent, url.href());
        return;
    }
    const auto pairs = url.query_pairs();
    auto code = first_value(pairs, "code");
    if (!code) return;
    app->spawn("exchange_auth_code",
               [app, code = std::move(*code), state = first_value(pairs, "state")] {
                   exchange_auth_code(app, code, state);
               });
}

}  // namespace tirva::app
