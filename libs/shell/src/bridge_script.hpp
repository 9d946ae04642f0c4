// The page side of the bridge: the script that the desktop layer injects at document start
// into the top frame of the pages that may call the application. It defines
// `window.__tirvaBridge`:
//   invoke(command, args) -> Promise of the command's JSON answer; rejects with its error text
//   listen(event, handler) -> Promise of a function that ends the subscription; `handler`
//                             receives each event's payload
// Calls carry a token that only the injected script of that one document knows (each load gets
// a new one), so that a sub-frame, which never gets the script, and an older document cannot
// post calls of their own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tirva/common/json.hpp"

namespace tirva::shell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "tirvaBridge";

// The bridge's source with `token` built in (a base64url text, so it needs no escaping).
std::string bridge_script(std::string_view token);

// The body of the function that hands one event to the page: called with the arguments
// `event` (name), `payload` (the payload's JSON text) and `handlers` (the JSON text of the
// page's handler ids). Arguments are passed as data, never pasted into the script.
std::string_view deliver_event_function();

struct BridgeCall {
    std::string command;
    common::Json args;
};

// Reads one posted call; refuses a message that is not the bridge's JSON or does not carry
// `token`, and every message when `token` is empty (a page without a bridge).
[[nodiscard]] std::expected<BridgeCall, std::string> decode_bridge_call(std::string_view message,
                                                                        std::string_view token);

}  // namespace tirva::shell
