// The desktop layer: builds the application from its registrations and the configuration, then
// runs the GTK event loop. Windows with web views, the asset scheme, the bridge to the pages,
// tray, notifications and URL opening live behind `AppHandle`.
//
//     auto desktop = TIRVA_TRY(Builder().single_instance(...).plugin(...)
//                                  .manage(state).invoke_handler(...).setup(...)
//                                  .on_window_event(...).build(std::move(context)));
//     int code = desktop.run(argc, argv);
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/config/context.hpp"
#include "tirva/shell/app_handle.hpp"
#include "tirva/shell/page_call.hpp"
#include "tirva/shell/window_event.hpp"

namespace tirva::shell {

// A later launch's arguments and working directory; runs on a task of its own.
using SecondInstanceHandler =
    std::function<void(const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& args,
                       const std::string& cwd)>;
using SetupHook =
    std::function<std::expected<void, std::string>(const std::shared_ptr<AppHandle>& app)>;
// Runs on the main thread for every event of every window.
using WindowEventHandler =
    std::function<CloseDecision(AppHandle& app, std::string_view label, WindowEvent event)>;

class Desktop;

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    // Makes the application single-instance: a later launch hands its arguments to `handler`
    // in this process and ends with status 0.
    Builder& single_instance(SecondInstanceHandler handler);
    Builder& plugin(Plugin plugin);
    template <typename T>
    Builder& manage(std::shared_ptr<T> state) {
        states().manage(std::move(state));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);

    // The plugins' names in registration order.
    std::vector<std::string> plugin_names() const;

    // Fails when the configuration cannot be used (a window without its page, for example).
    [[nodiscard]] std::expected<Desktop, std::string> build(config::AppContext context) &&;

    struct Registrations;

  private:
    ManagedStates& states();

    std::unique_ptr<Registrations> registrations_;
};

class Desktop {
  public:
    Desktop(Desktop&&) noexcept;
    ~Desktop();

    // Runs the event loop until the application exits and gives the exit code. A later launch
    // forwards `argv` to the running instance and gives 0 at once.
    int run(int argc, char** argv);

  private:
    friend class Builder;
    struct Impl;
    explicit Desktop(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// The web workspace's host that a display test sets; always nothing outside test builds.
std::optional<std::string> test_web_app_host();

}  // namespace tirva::shell
