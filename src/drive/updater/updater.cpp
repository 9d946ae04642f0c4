/*
 * Carries one update check from the local preconditions through feed, download and install to the
 * restart. A failing step ends the run; its error text is dropped and the user sees a fixed
 * message instead, or nothing in a background run. The feed's version is compared twice, with the
 * running version before the download and with the installed one under the install lock. An
 * interactive run restarts after installing, while a background run leaves the new version for the
 * next start.
 */
#include "tirva/drive/updater/updater.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "tirva/api/http_client.hpp"
#include "tirva/common/file_io.hpp"
#include "tirva/common/semver.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/url.hpp"
#include "tirva/drive/updater/update_feed.hpp"
#include "updater/http_fetch.hpp"
#include "updater/minisign.hpp"
#include "updater/release_installer.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kCheckFailed = "Impossible de vérifier les mises à jour (réseau ?).";
constexpr std::string_view kUpToDate = "Tirva est à jour.";
constexpr std::string_view kDownloading = "Téléchargement de la mise à jour {}…";
constexpr std::string_view kInstallFailed = "Échec de l'installation de la mise à jour.";
constexpr std::string_view kInstalledRestarting = "Mise à jour {} installée — redémarrage…";
constexpr std::string_view kInstalledNextStart =
    "Mise à jour {} installée. Elle s'appliquera au prochain démarrage d'Tirva.";

// https, or plain http to a loopback host when the test setting allows it.
bool is_allowed_url(std::string_view url, bool allow_loopback_http) {
    const auto parsed = common::Url::parse(url);
    if (!parsed) return false;
    if (parsed->scheme() == "https") return true;
    return allow_loopback_http && api::may_carry_credentials(url);
}

// What a run needs before it may contact anything: a valid key and version, an allowed feed
// address and an installed executable in a directory we may write.
struct PreparedUpdater {
    MinisignPublicKey key;
    common::SemVer running;
};

[[nodiscard]] std::expected<PreparedUpdater, std::string> prepare(const UpdaterSettings& settings) {
    auto key = TIRVA_TRY(MinisignPublicKey::parse(settings.public_key));
    auto running = TIRVA_TRY(common::parse_semver(settings.running_version));
    if (!is_allowed_url(settings.feed_url, settings.allow_loopback_http)) {
        return std::unexpected("the update feed must be fetched over https");
    }
    struct stat status {};
    if (::stat(settings.install_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::unexpected(
            common::describe_errno("no installed executable at", settings.install_path));
    }
    // Replacing by rename needs rights on the directory, not on the executable, and the staging
    // folder is created there too.
    if (::access(settings.install_path.parent_path().c_str(), W_OK | X_OK) != 0) {
        return std::unexpected(
            common::describe_errno("cannot write beside", settings.install_path.parent_path()));
    }
    return PreparedUpdater{key, std::move(running)};
}

// The feed's release when it is strictly newer than the running version; nothing otherwise.
[[nodiscard]] std::expected<std::optional<UpdateFeed>, std::string> check_feed(
    const UpdaterSettings& settings, const common::SemVer& running, const api::HttpClient& http) {
    const auto text = TIRVA_TRY(
        fetch_text(http, settings.feed_url, {settings.max_feed_bytes, settings.feed_deadline}));
    auto feed = TIRVA_TRY(decode_update_feed(text, settings.platform));
    // Compared before the archive is looked at, so a feed with nothing newer counts as up to date
    // even if it lacks this platform. With 1.2.0 running, a feed at 1.2.0 or 1.1.0 ends here, so a
    // feed cannot cause a downgrade.
    if (feed.version <= running) return std::nullopt;
    if (!feed.archive) {
        return std::unexpected(fmt::format("the feed has no release for {}", settings.platform));
    }
    if (!is_allowed_url(feed.archive->url, settings.allow_loopback_http)) {
        return std::unexpected("the release archive must be fetched over https");
    }
    // A feed returned here has an archive, which is why `check_for_updates` dereferences it
    // without a test.
    return feed;
}

}  // namespace

void updater_notify(Notifier& notifier, std::string_view message) {
    notifier.notify("Tirva", message);
}

Updater::Updater(UpdaterSettings settings, Notifier& notifier, RestartFunction restart)
    : settings_(std::move(settings)), notifier_(notifier), restart_(std::move(restart)) {}

void Updater::check_for_updates(bool interactive) {
    // Mutes progress and failure messages in a background run. The message after a successful
    // install bypasses it, so the user still learns of the new version.
    auto tell = [&](std::string_view message) {
        if (interactive) updater_notify(notifier_, message);
    };
    const auto prepared = prepare(settings_);
    if (!prepared) return tell(kUpdaterUnavailable);

    remove_stale_staging(settings_.install_path);

    const api::HttpClient http;
    const auto update = check_feed(settings_, prepared->running, http);
    if (!update) return tell(kCheckFailed);
    // The outer level tells failure from success, the inner one whether there is anything newer.
    // `feed` and `version` below refer into `update`, which lives until the function returns.
    if (!*update) return tell(kUpToDate);
    const UpdateFeed& feed = **update;
    const std::string& version = feed.version_text;
    tell(fmt::format(kDownloading, version));

    // Capturing by reference works because `StagedRelease::download` calls this before it returns.
    const auto download = [&](const std::filesystem::path& file) {
        return fetch_to_file(http, feed.archive->url, file,
                             {settings_.max_archive_bytes, settings_.archive_deadline});
    };
    {
        // The staging folder goes before a restart.
        const auto staged = StagedRelease::download(settings_.install_path, prepared->key,
                                                    *feed.archive, feed.version, version, download);
        if (!staged) return tell(kInstallFailed);
        // One install at a time, and only of a release newer than what another run installed.
        const auto lock = InstallLock::acquire(settings_.install_path.parent_path());
        // The lock is taken after the download because staging locks the same directory through a
        // descriptor of its own and would wait forever on a lock held here. It also spares other
        // runs from waiting for a slow transfer.
        if (!lock) return tell(kInstallFailed);
        // Another run may have finished during the download: with 1.0.0 running and 1.1.0 recorded
        // by that run, a feed at 1.1.0 stops here.
        if (feed.version <= installed_version(settings_.install_path, prepared->running)) {
            return tell(kUpToDate);
        }
        // On leaving the block, `lock` is released first and then `staged` removes its folder,
        // which its own lock still protects from a run clearing stale ones.
        if (!staged->install(settings_.install_path)) return tell(kInstallFailed);
    }
    if (!interactive) {
        updater_notify(notifier_, fmt::format(kInstalledNextStart, version));
        return;
    }
    // Sent before the restart, because a restart that replaces the process does not come back
    // here.
    updater_notify(notifier_, fmt::format(kInstalledRestarting, version));
    restart_(settings_.install_path);
}

}  // namespace tirva::app
