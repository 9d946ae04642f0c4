#include "drive/updater/updater.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "drive/atomic_file.hpp"
#include "drive/file_io.hpp"
#include "drive/unique_fd.hpp"
#include "drive/updater/archive_extract.hpp"
#include "drive/updater/minisign.hpp"
#include "drive/updater/semver.hpp"
#include "drive/updater/update_feed.hpp"
#include "tirva/api/http_client.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/url.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kUnavailable = "Mise à jour indisponible pour le moment.";
constexpr std::string_view kCheckFailed = "Impossible de vérifier les mises à jour (réseau ?).";
constexpr std::string_view kUpToDate = "Tirva est à jour.";
constexpr std::string_view kDownloading = "Téléchargement de la mise à jour {}…";
constexpr std::string_view kInstallFailed = "Échec de l'installation de la mise à jour.";
constexpr std::string_view kInstalledRestarting = "Mise à jour {} installée — redémarrage…";
constexpr std::string_view kInstalledNextStart =
    "Mise à jour {} installée. Elle s'appliquera au prochain démarrage d'Tirva.";

std::string system_error(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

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
    SemVer running;
};

std::expected<PreparedUpdater, std::string> prepare(const UpdaterSettings& settings) {
    auto key = TIRVA_TRY(MinisignPublicKey::parse(settings.public_key));
    auto running = TIRVA_TRY(SemVer::parse(settings.running_version));
    if (!is_allowed_url(settings.feed_url, settings.allow_loopback_http)) {
        return std::unexpected("the update feed must be fetched over https");
    }
    struct stat status {};
    if (::stat(settings.install_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::unexpected(system_error("no installed executable at", settings.install_path));
    }
    if (::access(settings.install_path.parent_path().c_str(), W_OK | X_OK) != 0) {
        return std::unexpected(
            system_error("cannot write beside", settings.install_path.parent_path()));
    }
    return PreparedUpdater{key, std::move(running)};
}

// Receives an answer's body, refusing a failed status and a body above `limit`.
class CappedReader : public api::ResponseReader {
  public:
    explicit CappedReader(std::uint64_t limit) : limit_(limit) {}

    bool begin(const api::ResponseHead& head) override {
        status_ = head.status;
        return status_ >= 200 && status_ <= 299;
    }
    bool write(std::span<const std::byte> chunk) override {
        if (received_ + chunk.size() > limit_) {
            error_ = "the answer is larger than allowed";
            return false;
        }
        received_ += chunk.size();
        return consume(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
    }

    // Why the transfer failed, if it did.
    std::optional<std::string> failure(
        const std::expected<api::HttpExchange, std::string>& exchange) const {
        if (!exchange) return exchange.error();
        if (status_ < 200 || status_ > 299) return fmt::format("HTTP status {}", status_);
        if (error_) return error_;
        return exchange->body_error;
    }

  protected:
    virtual bool consume(std::string_view bytes) = 0;
    void fail(std::string why) { error_ = std::move(why); }

  private:
    std::uint64_t limit_;
    std::uint64_t received_ = 0;
    int status_ = 0;
    std::optional<std::string> error_;
};

class TextReader final : public CappedReader {
  public:
    using CappedReader::CappedReader;
    std::string body;

  private:
    bool consume(std::string_view bytes) override {
        body += bytes;
        return true;
    }
};

class FileWriter final : public CappedReader {
  public:
    FileWriter(std::uint64_t limit, int fd) : CappedReader(limit), fd_(fd) {}

  private:
    bool consume(std::string_view bytes) override {
        if (write_all(fd_, bytes)) return true;
        fail(fmt::format("cannot write the archive: {}", std::strerror(errno)));
        return false;
    }

    int fd_;
};

api::HttpRequest get_request(std::string url) {
    // Marked confidential so that a redirect can lead only to https (or back to loopback).
    api::HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.confidential = true;
    return request;
}

// The feed's release when it is strictly newer than the running version; nothing otherwise.
std::expected<std::optional<UpdateFeed>, std::string> check_feed(const UpdaterSettings& settings,
                                                                  const SemVer& running,
                                                                  const api::HttpClient& http) {
    TextReader reader(settings.max_feed_bytes);
    const auto exchange = http.send(get_request(settings.feed_url), reader);
    if (auto failure = reader.failure(exchange)) return std::unexpected(*failure);
    auto feed = TIRVA_TRY(decode_update_feed(reader.body, settings.platform));
    if (feed.version <= running) return std::nullopt;
    if (!feed.archive) {
        return std::unexpected(fmt::format("the feed has no release for {}", settings.platform));
    }
    if (!is_allowed_url(feed.archive->url, settings.allow_loopback_http)) {
        return std::unexpected("the release archive must be fetched over https");
    }
    return feed;
}

// A fresh directory beside the installed executable (so that the final rename stays on one
// file system), removed with its content when the object goes.
class StagingDir {
  public:
    static std::expected<StagingDir, std::string> create(const std::filesystem::path& installed) {
        std::string pattern =
            installed.parent_path() / fmt::format(".{}.update-XXXXXX", installed.filename().string());
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected(system_error("cannot create", pattern));
        }
        return StagingDir(pattern);
    }
    StagingDir(StagingDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingDir& operator=(StagingDir&&) = delete;
    ~StagingDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

std::expected<void, std::string> download(const std::string& url,
                                          const std::filesystem::path& file,
                                          const UpdaterSettings& settings,
                                          const api::HttpClient& http) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(system_error("cannot create", file));
    FileWriter writer(settings.max_archive_bytes, fd.get());
    const auto exchange = http.send(get_request(url), writer);
    if (auto failure = writer.failure(exchange)) return std::unexpected(*failure);
    return {};
}

// Makes the extracted executable durable and renames it over the installed one. The running
// process keeps its old file, so the new version applies at the next start.
std::expected<void, std::string> replace_executable(const std::filesystem::path& fresh,
                                                    const std::filesystem::path& installed) {
    UniqueFd fd(::open(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::unexpected(
            fmt::format("the archive holds no executable named {}", installed.filename().string()));
    }
    if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0) {
        return std::unexpected(system_error("cannot prepare", fresh));
    }
    if (::rename(fresh.c_str(), installed.c_str()) != 0) {
        return std::unexpected(system_error("cannot replace", installed));
    }
    return fsync_directory(installed.parent_path());
}

// An exclusive lock on the install directory, held while one run installs: two runs, even of
// two processes, never install at once. Released when the object goes, or by a restart.
class InstallLock {
  public:
    static std::expected<InstallLock, std::string> acquire(const std::filesystem::path& dir) {
        UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return std::unexpected(system_error("cannot open", dir));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return std::unexpected(system_error("cannot lock", dir));
        }
        return InstallLock(std::move(fd));
    }

  private:
    explicit InstallLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Download, verify before anything is extracted, extract, replace.
std::expected<void, std::string> install(const UpdaterSettings& settings,
                                         const MinisignPublicKey& key,
                                         const ReleaseArchive& release,
                                         const api::HttpClient& http) {
    const auto staging = TIRVA_TRY(StagingDir::create(settings.install_path));
    const auto archive = staging.path() / "archive";
    TIRVA_TRY(download(release.url, archive, settings, http));
    TIRVA_TRY(verify_minisign(key, release.signature_file, archive));
    const auto files = staging.path() / "files";
    if (::mkdir(files.c_str(), 0700) != 0) return std::unexpected(system_error("cannot create", files));
    TIRVA_TRY(extract_archive(archive, files));
    return replace_executable(files / settings.install_path.filename(), settings.install_path);
}

}  // namespace

void updater_notify(Notifier& notifier, std::string_view message) {
    notifier.notify("Tirva", message);
}

Updater::Updater(UpdaterSettings settings, Notifier& notifier, RestartFunction restart)
    : settings_(std::move(settings)), notifier_(notifier), restart_(std::move(restart)) {}

void Updater::check_for_updates(bool interactive) {
    auto tell = [&](std::string_view message) {
        if (interactive) updater_notify(notifier_, message);
    };
    const auto prepared = prepare(settings_);
    if (!prepared) return tell(kUnavailable);

    const api::HttpClient http;
    const auto update = check_feed(settings_, prepared->running, http);
    if (!update) return tell(kCheckFailed);
    if (!*update) return tell(kUpToDate);
    const std::string version = (*update)->version_text;
    tell(fmt::format(kDownloading, version));

    // One install at a time; an interactive restart also waits for another run's install.
    const auto lock = InstallLock::acquire(settings_.install_path.parent_path());
    if (!lock || !install(settings_, prepared->key, *(*update)->archive, http)) {
        return tell(kInstallFailed);
    }
    if (!interactive) {
        updater_notify(notifier_, fmt::format(kInstalledNextStart, version));
        return;
    }
    updater_notify(notifier_, fmt::format(kInstalledRestarting, version));
    restart_(settings_.install_path);
}

}  // namespace tirva::app
