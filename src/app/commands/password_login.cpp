// Sign-in with e-mail and password: the server's address is checked like the browser sign-in's
// before anything is sent, so that the password and the session cookie travel only over https
// or to this computer; then the sign-in and device-token requests, and the login completion.
#include "commands.hpp"
#include "login_completion.hpp"
#include "sign_in_url.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/api/sign_in.hpp"
#include "tirva/common/try.hpp"

namespace tirva::app {

shell::CallResult drive_login(const AppPtr& app, DriveState state, std::string base_url,
                              std::string email, std::string password, std::string device_name) {
    TIRVA_TRY(sign_in_url(api::trim_trailing_slashes(base_url), "/api/auth/sign-in/email"));
    auto token = api::login_with_password(base_url, email, password, device_name);
    if (!token) return std::unexpected(api::display_api_error(token.error()));
    const auto login = TIRVA_TRY(complete_login(app, base_url, *token, device_name, state));
    return login.to_json();
}

}  // namespace tirva::app
