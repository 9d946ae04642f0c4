// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
// Every failure ends the process with status 101 after one line on standard error.
#pragma once

#include <functional>
#include <optional>

#include "tirva/config/context.hpp"

namespace tirva::app {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Runs `build` on the context-creation thread and gives the context it stored.
config::AppContext build_context_on_thread(
    std::function<void(std::optional<config::AppContext>& storage)> build);

}  // namespace tirva::app
