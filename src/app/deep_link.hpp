// The browser sign-in's return through `tirva://drive-auth`. `handle_deep_link` and the
// receiver of the URLs the application is launched with are declared in hooks.hpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tirva/shell/app_handle.hpp"

namespace tirva::app {

// Runs in its own task: takes the pending browser sign-in that `state` answers (the same state,
// at most ten minutes old), exchanges `code` at its server, completes the login and emits
// `drive://auth-complete`. Without `state`, or when no pending sign-in matches, nothing happens
// and the pending sign-in stays.
void exchange_auth_code(const std::shared_ptr<shell::AppHandle>& app, std::string_view code,
                        const std::optional<std::string>& state);

// Emits `drive://auth-complete`: {"ok":true}, or {"ok":false,"error":<error>}.
void emit_auth_complete(shell::AppHandle& app, const std::optional<std::string>& error);

}  // namespace tirva::app
