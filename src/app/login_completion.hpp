// The step that both sign-ins end in: the token goes into the keychain, the sync folder is
// chosen and the account's engine is started.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "drive_state.hpp"
#include "tirva/api/records.hpp"
#include "tirva/common/json.hpp"
#include "tirva/shell/app_handle.hpp"

namespace tirva::app {

// What a sign-in answers: the token answer's device and organization.
struct LoginResponse {
    std::string device_id;
    std::string organization_id;

    // {"deviceId":…,"organizationId":…}
    common::Json to_json() const;
    bool operator==(const LoginResponse&) const = default;
};

// Stores `token.token` under the server's keychain item first (a failure there ends it with the
// keychain's text, nothing else done), then chooses the folder: the one in the `root` slot,
// else the one `accounts.json` records for this server, else "Tirva Drive/<organization folder
// name>" in the home directory. A folder that `accounts.json` records for another organization
// or server, or one inside or around such a folder, is never chosen: the default folder then
// becomes "<name> 2", "<name> 3", … (folders compared with "~/" expanded and links resolved).
// When no such name is free (another account's folder holds "Tirva Drive"), it fails with "no
// sync folder can be given to this account: <Tirva Drive> is inside another account's folder".
// Then starts the engine with `base_url` as given and answers after it has started; a failed
// start leaves the token stored.
[[nodiscard]] std::expected<LoginResponse, std::string> complete_login(
    const std::shared_ptr<shell::AppHandle>& app, std::string_view base_url,
    const api::DeviceTokenResponse& token, std::string_view device_name, const DriveState& state);

}  // namespace tirva::app
