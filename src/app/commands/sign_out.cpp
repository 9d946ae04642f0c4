// Sign-out: stops the engine, forgets the server's token and puts the tray back into its
// signed-out look. The account's record, its sync store and the local files stay. The chosen
// folder is forgotten too, so that the next account never inherits this one's folder.
#include "commands.hpp"
#include "drive_services.hpp"
#include "engine_start.hpp"
#include "tirva/app/tray_ids.hpp"
#include "tirva/common/try.hpp"
#include "tirva/drive/keychain.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kSignedOutText = "Tirva Drive — not signed in";
constexpr std::string_view kPauseText = "Pause syncing";

// A missing item counts as deleted.
[[nodiscard]] std::expected<void, std::string> forget_token(shell::AppHandle& app,
                                                            std::string_view base_url) {
    const auto entry = open_server_keychain_entry(drive_services(app)->secrets, base_url);
    if (!entry) return std::unexpected(entry.error().display());
    const auto removed = entry->remove();
    if (!removed && removed.error().kind() != KeychainError::Kind::NoEntry) {
        return std::unexpected(removed.error().display());
    }
    return {};
}

// Each change on its own; failures and a missing tray are ignored.
void show_signed_out(shell::AppHandle& app) {
    if (app.has_tray(kTrayId)) (void)app.set_tray_tooltip(kTrayId, kSignedOutText);
    (void)app.set_menu_item_text(kTrayStatusItem, kSignedOutText);
    (void)app.set_menu_item_text(kTrayPauseResumeItem, kPauseText);
    (void)app.set_menu_item_enabled(kTrayPauseResumeItem, false);
}

}  // namespace

shell::CallResult drive_logout(const AppPtr& app, DriveState state) {
    const auto lifecycle = state.lifecycle.lock();
    stop_engine(state);
    state.root.lock()->reset();
    const std::optional<std::string> base_url = *state.base_url.lock();
    if (base_url) TIRVA_TRY(forget_token(*app, *base_url));
    show_signed_out(*app);
    return nullptr;
}

}  // namespace tirva::app
