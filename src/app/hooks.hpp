// The application's hooks into the desktop layer: what happens when a window is asked to close,
// when the executable is launched a second time, and once the application is up (the setup
// hook), plus the two window actions that several of them share.
//
// `setup_app` and `handle_deep_link` are filled in by the tray, first-run, update and sign-in
// code (setup.cpp, deep_link.cpp); the rest is complete here.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/common/url.hpp"
#include "tirva/shell/app_handle.hpp"
#include "tirva/shell/window_event.hpp"

namespace tirva::app {

// Runs on the main thread for every event of every window. A close request of any window is
// refused and the window hidden instead (a failure to hide is ignored).
shell::CloseDecision handle_window_event(shell::AppHandle& app, std::string_view label,
                                         shell::WindowEvent event);

// A later launch of the executable, folded into this one: each argument that parses as an
// absolute URL with the scheme `tirva` goes to `handle_deep_link`, in order; when none did,
// the main window is shown. The working directory is not used. Callable from any thread.
void on_second_instance(const std::shared_ptr<shell::AppHandle>& app,
                        const std::vector<std::string>& args, std::string_view cwd);
// The same, with the receiver of the `tirva` URLs given (tests).
using DeepLinkHandler = std::function<void(const common::Url&)>;
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args,
                        const DeepLinkHandler& handle_link);

// Shows, un-minimises and focuses the main window; each step is tried even when the one before
// failed, and failures are ignored. Callable from any thread.
void show_main_window(shell::AppHandle& app);

// Acts on one opened `tirva` URL, whatever its host. Callable from any thread; never waits.
void handle_deep_link(const std::shared_ptr<shell::AppHandle>& app, const common::Url& url);

// The receiver of the URLs the desktop opened the application with, registered by `setup_app`.
// When every text is an absolute URL, each goes to `handle_deep_link` in order; otherwise the
// whole event is dropped. It holds the application weakly (it lives inside it).
shell::OpenUrlsHandler deep_link_listener(const std::shared_ptr<shell::AppHandle>& app);
// The same, with the receiver of the URLs given (tests).
shell::OpenUrlsHandler deep_link_listener(DeepLinkHandler handle_link);

// Called once on the main thread when the windows exist, before any page can call a command.
// A failure ends the process with "Failed to setup app: error encountered during setup hook: "
// and the failure's text.
[[nodiscard]] std::expected<void, std::string> setup_app(
    const std::shared_ptr<shell::AppHandle>& app);

}  // namespace tirva::app
