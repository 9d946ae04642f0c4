/*
 * Runs the application on GTK. A Builder collects plugins, handlers and states, and build moves
 * them with the configuration into Desktop::Impl, whose run drives the GApplication. run first
 * tries to forward its arguments to a registered instance, then takes the instance lock and enters
 * the main loop, where the command-line signal leads to start. start makes the web context, the
 * windows that need it, and then calls the setup hook. A page's call passes through the window
 * hooks to the CallRouter, and events return through the subscriptions to the listening pages.
 */
#include "tirva/shell/desktop.hpp"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "asset_scheme.hpp"
#include "bridge_script.hpp"
#include "gobject_ptr.hpp"
#include "instance_lock.hpp"
#include "main_thread.hpp"
#include "test_control.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/json.hpp"
#include "tirva/common/task.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/user_dirs.hpp"
#include "tirva/shell/plugins.hpp"
#include "tirva/shell/subscriptions.hpp"
#include "tray.hpp"
#include "web_window.hpp"

namespace tirva::shell {

// What the Builder has gathered, moved as a whole into Impl. The states sit behind a pointer, so a
// reference from Builder::states stays valid through that move.
struct Builder::Registrations {
    SecondInstanceHandler second_instance;
    std::vector<Plugin> plugins;
    std::unique_ptr<ManagedStates> states = std::make_unique<ManagedStates>();
    InvokeHandler invoke;
    SetupHook setup;
    WindowEventHandler window_event;
};

namespace {

std::string not_found(std::string_view what, std::string_view name) {
    return std::string(what) + " not found: " + std::string(name);
}

// A secret that only one document's injected bridge knows.
[[nodiscard]] std::expected<std::string, std::string> new_token() {
    // 24 bytes divide evenly by three, so they encode to 32 characters without padding. If no
    // random bytes can be had, the error is returned instead of a token.
    return common::base64url_encode(TIRVA_TRY(common::random_bytes(24)));
}

}  // namespace

// The application handle over GTK. Window, tray and menu work runs on the main thread.
struct Desktop::Impl final : AppHandle, std::enable_shared_from_this<Desktop::Impl> {
    Impl(config::AppContext context, Builder::Registrations registrations)
        : context_(std::move(context)), registrations_(std::move(registrations)) {}

    // --- AppHandle ---------------------------------------------------------------------------
    const config::AppContext& context() const override { return context_; }
    ManagedStates& states() override { return *registrations_.states; }

    // Needs only the mutex and not the main thread, so the answer does not wait for the main loop.
    bool has_window(std::string_view label) override {
        common::Lock lock(windows_mutex_);
        return windows_.contains(label);
    }
    [[nodiscard]] Outcome show_window(std::string_view label) override {
        return on_window(label, [](WebWindow& w) { gtk_widget_show(GTK_WIDGET(w.window())); });
    }
    [[nodiscard]] Outcome hide_window(std::string_view label) override {
        return on_window(label, [](WebWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window())); });
    }
    [[nodiscard]] Outcome unminimize_window(std::string_view label) override {
        return on_window(label, [](WebWindow& w) { gtk_window_deiconify(w.window()); });
    }
    [[nodiscard]] Outcome focus_window(std::string_view label) override {
        return on_window(label, [](WebWindow& w) { gtk_window_present(w.window()); });
    }
    // Success means that the script was handed to the web view. No callback is given, so neither
    // its result nor an exception it throws comes back.
    [[nodiscard]] Outcome eval_in_window(std::string_view label, std::string_view script) override {
        return on_window(label, [script = std::string(script)](WebWindow& w) {
            webkit_web_view_evaluate_javascript(w.view(), script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }

    [[nodiscard]] Outcome emit(std::string_view event, const common::Json& payload) override {
        return deliver_to_subscribers(std::string(event), common::write_json(payload));
    }

    // The text reaches the pages as it stands, so they see its keys in its order.
    [[nodiscard]] Outcome emit_json_text(std::string_view event,
                                         std::string_view payload_json) override {
        // Checked before sending, because the page would otherwise fail to parse the text in
        // __deliver: no handler would run, and the caller would not hear of it.
        if (auto parsed = common::parse_json_strict(payload_json); !parsed) {
            return std::unexpected(parsed.error().message);
        }
        return deliver_to_subscribers(std::string(event), std::string(payload_json));
    }

    // Looks up the listeners and sends to them in one step on the main thread. An event without
    // listeners is a success that does nothing.
    [[nodiscard]] Outcome deliver_to_subscribers(std::string event, std::string text) {
        return main_.run([this, event = std::move(event), text = std::move(text)] {
            for (const auto& [view, handlers] : subscriptions_->listeners(event)) {
                WebWindow* window = window_by_view(view);
                // A subscription may belong to a view that has no window here or now shows a page
                // that is not local. Both are skipped, so a remote page receives no events through
                // this path.
                if (window == nullptr || !window->page_is_local()) continue;
                deliver(*window, event, text, handlers);
            }
        });
    }

    [[nodiscard]] Outcome build_tray(TraySpec spec) override {
        // Starts as a failure, so that only reaching the end of the closure turns it into a
        // success.
        Outcome outcome = std::unexpected("the tray could not be built");
        // The closure captures locals by reference here and in the similar methods below, which
        // relies on run returning only once the closure has finished or can no longer run.
        auto ran = main_.run([&] {
            // Tested before the tray is made, because emplace would keep the old tray under this
            // id and drop the new one without an error.
            if (trays_.contains(spec.id)) {
                outcome = std::unexpected("a tray with the id " + spec.id + " exists");
                return;
            }
            const auto icon_dir = std::filesystem::path(g_get_user_cache_dir()) /
                                  std::string(config::kIdentifier) / "tray";
            auto tray =
                std::make_unique<Tray>(std::move(spec), context_.default_window_icon, icon_dir);
            // spec has been moved from by now, so the id is read back from the tray.
            const auto id = tray->id();
            trays_.emplace(id, std::move(tray));
            outcome = {};
        });
        // There are two results: ran tells whether the closure could run on the main thread,
        // outcome what it came to. A failure to run is reported first, since outcome was then not
        // set by the closure.
        if (!ran) return ran;
        return outcome;
    }
    bool has_tray(std::string_view tray_id) override {
        // When the closure cannot run, found stays false and the answer is the same as for a
        // missing tray.
        bool found = false;
        (void)main_.run([&] { found = trays_.contains(std::string(tray_id)); });
        return found;
    }
    [[nodiscard]] Outcome set_tray_tooltip(std::string_view tray_id,
                                           std::string_view text) override {
        Outcome outcome;
        auto ran = main_.run([&] {
            const auto found = trays_.find(std::string(tray_id));
            if (found == trays_.end()) {
                outcome = std::unexpected(not_found("tray", tray_id));
            } else {
                found->second->set_tooltip(text);
            }
        });
        if (!ran) return ran;
        return outcome;
    }
    [[nodiscard]] Outcome set_menu_item_text(std::string_view item_id,
                                             std::string_view text) override {
        return on_menu_item(item_id, [text = std::string(text)](GtkMenuItem* item) {
            gtk_menu_item_set_label(item, text.c_str());
        });
    }
    [[nodiscard]] Outcome set_menu_item_enabled(std::string_view item_id, bool enabled) override {
        return on_menu_item(item_id, [enabled](GtkMenuItem* item) {
            gtk_widget_set_sensitive(GTK_WIDGET(item), enabled);
        });
    }

    [[nodiscard]] Outcome open_url(std::string_view url) override {
        GError* error = nullptr;
        // A string_view need not end in a NUL byte, which the C function expects, hence the copy.
        const std::string uri(url);
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
        // GLib sets the error when the launch fails. The owner frees it after the message has been
        // copied into the result.
        GErrorPtr owned(error);
        return std::unexpected(std::string(owned->message));
    }
    [[nodiscard]] Outcome open_path(std::string_view path) override {
        GObjectPtr<GFile> file(g_file_new_for_path(std::string(path).c_str()));
        GCharPtr uri(g_file_get_uri(file.get()));
        return open_url(uri.get());
    }
    // libnotify has to be initialised first; start does that before it calls the setup hook, so
    // the hook may already notify.
    [[nodiscard]] Outcome notify(std::string_view title, std::string_view body) override {
        GObjectPtr<NotifyNotification> notification(notify_notification_new(
            std::string(title).c_str(), std::string(body).c_str(), nullptr));
        GError* error = nullptr;
        if (notify_notification_show(notification.get(), &error)) return {};
        GErrorPtr owned(error);
        return std::unexpected(std::string(owned->message));
    }
    // start reads this handler once, after the setup hook. A handler set in the hook therefore
    // gets the launch links, while one set after that read does not.
    void on_open_urls(OpenUrlsHandler handler) override {
        common::Lock lock(handlers_mutex_);
        open_urls_ = std::move(handler);
    }
    void exit(int code) override {
        // Stored before the quit is posted, because run reads it as soon as the main loop has
        // ended.
        exit_code_ = code;
        const bool posted = main_.post([this] { g_application_quit(application_.get()); });
        // With no main loop to take the request, the process ends here. _exit runs no destructors
        // and flushes no streams, so the output is flushed by hand.
        if (!posted) {
            std::fflush(nullptr);
            ::_exit(code);
        }
    }
    [[nodiscard]] Outcome run_on_main(std::move_only_function<void()> fn) override {
        return main_.run(std::move(fn));
    }
    void spawn(std::string name, std::move_only_function<void()> body) override {
        common::spawn_task(std::move(name), std::move(body));
    }

    // --- Start-up ----------------------------------------------------------------------------

    int run(int argc, char** argv) {
        // With this flag a launch arrives as the command-line signal in the first instance,
        // whether it is that instance's own start or a later one.
        application_.reset(G_APPLICATION(gtk_application_new(
            std::string(config::kIdentifier).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)));
        g_signal_connect(application_.get(), "command-line", G_CALLBACK(&Impl::on_command_line),
                         this);
        GError* error = nullptr;
        // Registering before running shows whether another process already owns the application
        // id. In that case this process only forwards its launch and does not touch the lock.
        if (g_application_register(application_.get(), nullptr, &error) &&
            g_application_get_is_remote(application_.get())) {
            (void)g_application_run(application_.get(), argc, argv);  // forwards argv and cwd
            return 0;
        }
        // A failed registration, for example without a session bus, does not stop the start; the
        // lock below then decides whether this is the only instance.
        if (error != nullptr) g_error_free(error);
        // Taken after the remote check, since a second launch that can reach the first has to
        // forward its arguments rather than stop at the held lock.
        auto lock = InstanceLock::acquire(instance_lock_path(config::kIdentifier));
        if (!lock) return 0;  // another instance runs and could not be reached
        // Held in a member for as long as the application runs, because closing the descriptor
        // would release the lock.
        lock_.emplace(std::move(*lock));
        const int status = g_application_run(application_.get(), argc, argv);
        main_.end();
        // A code passed to exit wins over the application's own status, even when it is 0: the
        // optional keeps "not set" apart from zero.
        return exit_code_.load().value_or(status);
    }

  private:
    // Runs in the first instance for its own launch and for those forwarded to it. The former goes
    // on to start, the latter to the second-instance handler.
    static int on_command_line(GApplication*, GApplicationCommandLine* command_line, Impl* self) {
        int argc = 0;
        char** argv = g_application_command_line_get_arguments(command_line, &argc);
        // The strings are copied, so the array can be freed right away.
        std::vector<std::string> args(argv, argv + argc);
        g_strfreev(argv);
        if (g_application_command_line_get_is_remote(command_line)) {
            const char* cwd = g_application_command_line_get_cwd(command_line);
            // The handler gets a task of its own, so the main loop goes on and the forwarding
            // process gets its status without waiting. The task owns copies of the arguments and
            // the folder and keeps the handle alive. A null folder becomes an empty string, as
            // std::string cannot be built from null.
            self->spawn("second_instance", [app = self->shared_from_this(), args = std::move(args),
                                            cwd = std::string(cwd == nullptr ? "" : cwd)] {
                if (app->registrations_.second_instance)
                    app->registrations_.second_instance(app, args, cwd);
            });
            return 0;
        }
        self->start(args);
        return 0;
    }

    // The first instance's own start: windows, then the setup hook, then the links it was
    // launched with.
    void start(const std::vector<std::string>& args) {
        // GApplication leaves its loop when nothing uses it any more. The hold keeps it running
        // with every window hidden, until g_application_quit is called.
        g_application_hold(application_.get());
        notify_init(context_.configuration.product_name.c_str());
        create_web_context();
        create_windows();
        // The windows exist by now, so the hook can already look them up and show them. An error
        // from it ends the process with status 101.
        if (registrations_.setup) {
            auto setup = registrations_.setup(shared_from_this());
            if (!setup) {
                std::fprintf(stderr,
                             "Failed to setup app: error encountered during setup hook: %s\n",
                             setup.error().c_str());
                std::fflush(nullptr);
                ::_exit(101);
            }
        }
        test_control_ = start_test_control(
            *this, main_, [this](std::string_view label) { return find_window(label); });
        std::vector<std::string> links;
        for (std::size_t i = 1; i < args.size(); ++i) {
            auto url = common::Url::parse(args[i]);
            if (url && url->scheme() == "tirva") links.push_back(url->href());
        }
        OpenUrlsHandler handler;
        {
            common::Lock lock(handlers_mutex_);
            // Copied under the lock and called after its release, so that a handler which calls
            // on_open_urls itself does not wait on the same mutex.
            handler = open_urls_;
        }
        if (handler && !links.empty()) handler(links);
    }

    void create_web_context() {
        // Without a known data folder the pages' storage goes to the temporary folder, where it
        // may not outlast a restart of the system.
        const auto data = common::user_data_dir().value_or(std::filesystem::temp_directory_path()) /
                          std::string(config::kIdentifier);
        const auto web_data = (data / "web-data").string();
        const auto web_cache = (std::filesystem::path(g_get_user_cache_dir()) /
                                std::string(config::kIdentifier) / "web-cache")
                                   .string();
        GObjectPtr<WebKitWebsiteDataManager> manager(
            webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                            "base-cache-directory", web_cache.c_str(), nullptr));
        // Without this test setting the manager keeps WebKit's default policy, under which a page
        // with a bad certificate fails to load.
        if (test_settings().accept_any_certificate) {
            webkit_website_data_manager_set_tls_errors_policy(manager.get(),
                                                              WEBKIT_TLS_ERRORS_POLICY_IGNORE);
        }
        web_context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
        // Has to come before create_windows, because the windows are given addresses of this
        // scheme. Both the assets and the test pages must live as long as the context.
        register_asset_scheme(web_context_.get(), context_.assets, test_pages());
    }

    void create_windows() {
        auto plugins = registrations_.plugins;
        // Placed first because route takes the first plugin whose name matches, so the built-in
        // one wins over a registered plugin of the same name.
        plugins.insert(plugins.begin(), event_plugin(subscriptions_));
        // Made before the first window, since the page_call hook uses router_ without checking it.
        router_ = std::make_unique<CallRouter>(shared_from_this(), context_.access_control,
                                               std::move(plugins), registrations_.invoke);
        // Ids count from 1 over the windows that are really created. They link a view's
        // subscriptions to its window, see window_by_view.
        ViewId next_id = 1;
        for (const auto& config : context_.configuration.windows) {
            if (!config.create) continue;
            // The hooks point into this object, so it must outlive the windows. page_replaced
            // clears the view's subscriptions because each document's script counts its handler
            // ids from 1 again, and old ids would reach the wrong handlers.
            WindowHooks hooks{
                .access = &context_.access_control,
                .main_thread = &main_,
                .close_requested =
                    [this](std::string_view label) {
                        // Without a handler the expression is false, so the close request is not
                        // refused.
                        return registrations_.window_event &&
                               registrations_.window_event(*this, label,
                                                           WindowEvent::CloseRequested) ==
                                   CloseDecision::Refuse;
                    },
                .page_call = [this](PageCall call) { router_->route(std::move(call)); },
                .page_replaced = [this](ViewId view) { subscriptions_->clear_view(view); },
            };
            auto page = test_page_for(config).value_or(config.asset_path());
            auto window = std::make_unique<WebWindow>(
                config, context_.default_window_icon, next_id++, web_context_.get(),
                asset_url(page), &new_token, std::move(hooks));
            // Taken only for the insertion; the window is built without the lock, so lookups are
            // not held up meanwhile.
            common::Lock lock(windows_mutex_);
            windows_.emplace(config.label, std::move(window));
        }
    }

    // The pointer stays usable after the lock is released because windows are added to the map but
    // not removed. Code that removes one would have to protect the callers of this method too.
    WebWindow* find_window(std::string_view label) {
        common::Lock lock(windows_mutex_);
        const auto found = windows_.find(label);
        return found == windows_.end() ? nullptr : found->second.get();
    }
    // The map is keyed by label, so finding an id takes a scan. Gives null when no window has it.
    WebWindow* window_by_view(ViewId view) {
        common::Lock lock(windows_mutex_);
        for (const auto& [label, window] : windows_) {
            if (window->id() == view) return window.get();
        }
        return nullptr;
    }

    // Looks the label up on the calling thread, so an unknown one fails without involving the main
    // thread. fn itself runs there, because GTK may be used only from that thread.
    template <typename Fn>
    [[nodiscard]] Outcome on_window(std::string_view label, Fn fn) {
        WebWindow* window = find_window(label);
        if (window == nullptr) return std::unexpected(not_found("window", label));
        return main_.run([window, fn = std::move(fn)]() mutable { fn(*window); });
    }

    // Searches the trays in the order of their ids and applies fn to the first item found. The
    // return inside the loop leaves the closure with outcome still a success; the error is set
    // only after all trays were tried.
    template <typename Fn>
    [[nodiscard]] Outcome on_menu_item(std::string_view item_id, Fn fn) {
        Outcome outcome;
        auto ran = main_.run([&] {
            for (const auto& [id, tray] : trays_) {
                if (GtkMenuItem* item = tray->item(item_id)) return fn(item);
            }
            outcome = std::unexpected(not_found("menu item", item_id));
        });
        if (!ran) return ran;
        return outcome;
    }

    // Hands one event to the page, the payload as an argument, never as script text.
    static void deliver(WebWindow& window, const std::string& event, const std::string& payload,
                        const std::vector<std::uint64_t>& handlers) {
        // The ids travel as JSON text as well, such as [1,4], because __deliver parses both texts
        // with the parse function it saved.
        const auto ids = common::write_json(common::Json(handlers));
        GVariantBuilder arguments;
        // The dictionary's keys become the argument names in the function body. The new strings
        // are floating references that the builder takes over, so nothing has to be freed here.
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "handlers", g_variant_new_string(ids.c_str()));
        const auto body = deliver_event_function();
        // The null world name selects the page's main script world. With no callback, an error in
        // the page is not reported back.
        webkit_web_view_call_async_javascript_function(
            window.view(), body.data(), static_cast<gssize>(body.size()),
            g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    config::AppContext context_;
    Builder::Registrations registrations_;
    MainThread main_;
    // Shared with the event plugin: deliver_to_subscribers reads it, and the page_replaced hook
    // clears a view from it.
    std::shared_ptr<Subscriptions> subscriptions_ = std::make_shared<Subscriptions>();
    std::unique_ptr<CallRouter> router_;
    GObjectPtr<GApplication> application_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::optional<InstanceLock> lock_;
    // Atomic because exit may be called on another thread than the one in run. Empty means that
    // exit was not called.
    std::atomic<std::optional<int>> exit_code_;
    common::Mutex windows_mutex_;
    // Filled once on the main thread.
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_
        TIRVA_GUARDED_BY(windows_mutex_);
    std::map<std::string, std::unique_ptr<Tray>> trays_;  // main thread only
    common::Mutex handlers_mutex_;
    OpenUrlsHandler open_urls_ TIRVA_GUARDED_BY(handlers_mutex_);
    std::unique_ptr<TestControl> test_control_;
};

// --- Builder ---------------------------------------------------------------------------------

Builder::Builder() : registrations_(std::make_unique<Registrations>()) {}
// Defaulted here, where Registrations is a complete type, as the unique_ptr needs in order to
// delete it.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

// The handler is called from on_command_line when a later launch arrives, not through the plugin
// entry that is added beside it.
Builder& Builder::single_instance(SecondInstanceHandler handler) {
    registrations_->second_instance = std::move(handler);
    registrations_->plugins.push_back(inert_plugin("single-instance"));
    return *this;
}
// The order of the calls counts: of two plugins with the same name, route finds only the earlier
// one.
Builder& Builder::plugin(Plugin plugin) {
    registrations_->plugins.push_back(std::move(plugin));
    return *this;
}
// Holds one handler, so a second call replaces the first. setup and on_window_event do the same,
// while plugins add up.
Builder& Builder::invoke_handler(InvokeHandler handler) {
    registrations_->invoke = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    registrations_->setup = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
    registrations_->window_event = std::move(handler);
    return *this;
}
ManagedStates& Builder::states() { return *registrations_->states; }

// Lists the plugins in the order they were added. The event plugin is missing here, because
// create_windows adds it only to its own copy of the list.
std::vector<std::string> Builder::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& plugin : registrations_->plugins) names.push_back(plugin.name);
    return names;
}

// Moves the registrations out, so the builder must not be used afterwards; states() would then
// follow a null pointer.
std::expected<Desktop, std::string> Builder::build(config::AppContext context) && {
    return Desktop(std::make_shared<Desktop::Impl>(std::move(context), std::move(*registrations_)));
}

Desktop::Desktop(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Desktop::Desktop(Desktop&&) noexcept = default;
Desktop::~Desktop() = default;

int Desktop::run(int argc, char** argv) { return impl_->run(argc, argv); }

std::optional<std::string> test_web_app_host() { return test_settings().web_app_host; }

}  // namespace tirva::shell
