/*
 * Prepares what update runs need and carries them out. At start, the program's executable and
 * arguments are read from /proc and combined with the configured endpoint and key into an
 * `UpdateService`. Each run later fetches that service from the application's state and builds its
 * own notifier and updater on the stack. A setup failure is kept inside the service as a failed
 * `settings`, so it surfaces only when a run looks at it.
 */
#include "update_tasks.hpp"

#include <cstdint>
#include <system_error>
#include <thread>

#include "tirva/common/file_io.hpp"
#include "tirva/common/try.hpp"
#include "tirva/config/context.hpp"
#include "tirva/drive/updater/restart.hpp"

namespace tirva::app {
namespace {

// Holds a plain reference, so it must not outlive the application; `check_for_updates` keeps it on
// the stack while its caller's shared pointer holds the handle.
class AppNotifier final : public Notifier {
  public:
    explicit AppNotifier(shell::AppHandle& app) : app_(app) {}
    void notify(std::string_view title, std::string_view body) override {
        (void)app_.notify(title, body);
    }

  private:
    shell::AppHandle& app_;
};

// Well above the system's limit on a command line's size.
constexpr std::uint64_t kMaxCommandLineBytes = std::uint64_t{8} << 20;

// The NUL-separated arguments of /proc/self/cmdline.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> own_arguments() {
    const auto read = common::read_whole_file("/proc/self/cmdline", kMaxCommandLineBytes);
    if (!read) return std::unexpected(read.error().message);
    if (read->empty()) return std::unexpected("cannot read /proc/self/cmdline");
    const std::string& text = *read;
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // For the five bytes "a", NUL, "-b", NUL, `start` goes 0, 2, 5 and gives "a" and "-b"; the
    // final NUL adds no empty argument. An empty argument between two NULs is kept. If the last
    // NUL is missing, `substr` clamps the length and the tail becomes the last argument.
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

[[nodiscard]] std::expected<UpdaterSettings, std::string> configured_settings(
    const config::AppContext& context, std::expected<InstalledProgram, std::string> program) {
    // An unresolved program fails here, before the configuration is looked at, so its error text
    // is the one stored in `settings`.
    const auto installed = TIRVA_TRY(std::move(program));
    const common::Json* plugin = context.configuration.plugin_settings("updater");
    if (plugin == nullptr || !plugin->is_object()) {
        return std::unexpected("the updater has no settings");
    }
    const auto endpoints = plugin->find("endpoints");
    const auto pubkey = plugin->find("pubkey");
    // The order matters: each iterator is compared with `end()` before use, and `empty()` is
    // tested before `front()`. Only the first endpoint is checked and used; further ones are
    // ignored.
    if (endpoints == plugin->end() || !endpoints->is_array() || endpoints->empty() ||
        !endpoints->front().is_string() || pubkey == plugin->end() || !pubkey->is_string()) {
        return std::unexpected("the updater needs an endpoint and a public key");
    }
    return UpdaterSettings{
        .feed_url = endpoints->front().get<std::string>(),
        .public_key = pubkey->get<std::string>(),
        .running_version = context.configuration.version,
        .install_path = installed.executable,
    };
}

}  // namespace

std::expected<InstalledProgram, std::string> resolve_installed_program() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot resolve /proc/self/exe: " + error.message());
    auto arguments = TIRVA_TRY(own_arguments());
    return InstalledProgram{std::move(executable), std::move(arguments)};
}

UpdateService make_update_service(const config::AppContext& context,
                                  std::expected<InstalledProgram, std::string> program) {
    std::vector<std::string> arguments;
    // Copied before `program` is moved into `configured_settings` below. After a failed resolution
    // the list stays empty, but `settings` is then a failure too, so `check_for_updates` returns
    // before the restart function is handed on.
    if (program) arguments = program->arguments;
    return UpdateService{
        .settings = configured_settings(context, std::move(program)),
        .restart =
            [arguments = std::move(arguments)](const std::filesystem::path& installed) {
                (void)restart_by_execv(installed, arguments);
            },
        .sleep = [](std::chrono::seconds delay) { std::this_thread::sleep_for(delay); },
    };
}

void check_for_updates(const std::shared_ptr<shell::AppHandle>& app, bool interactive) {
    AppNotifier notifier(*app);
    const auto service = app->states().get<UpdateService>();
    // A missing service and a failed setup are treated alike: an interactive run tells the user, a
    // silent one ends without a word. Past this test `*service->settings` may be dereferenced.
    if (!service || !service->settings) {
        if (interactive) updater_notify(notifier, kUpdaterUnavailable);
        return;
    }
    Updater updater(*service->settings, notifier, service->restart);
    updater.check_for_updates(interactive);
}

void updater_start_task(const std::shared_ptr<shell::AppHandle>& app) {
    // The wait blocks the calling thread. With no service, or with an empty `sleep` function, the
    // check starts at once.
    if (const auto service = app->states().get<UpdateService>(); service && service->sleep) {
        service->sleep(kStartupUpdateDelay);
    }
    check_for_updates(app, false);
}

void check_updates_task(const std::shared_ptr<shell::AppHandle>& app) {
    check_for_updates(app, true);
}

}  // namespace tirva::app
