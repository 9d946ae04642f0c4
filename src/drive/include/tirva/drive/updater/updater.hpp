// The update check and install: clear staging folders left by killed runs, fetch the feed, and
// when it offers a strictly newer release, download its archive beside the installed
// executable, verify the archive's signature and the version it is signed as before anything is
// extracted; then, under the install lock, check again that the release is newer than the build
// installed now, extract it securely and replace the executable by one rename. French
// notifications tell the user what happened; an interactive run restarts the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tirva/drive/updater/update_feed.hpp"

namespace tirva::app {

// Shows one desktop notification; failures to show it are the implementation's to ignore.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void notify(std::string_view title, std::string_view body) = 0;
};

// What an interactive run says when no updater can be set up.
inline constexpr std::string_view kUpdaterUnavailable = "Mise à jour indisponible pour le moment.";

// Shows `message` under the title "Tirva".
void updater_notify(Notifier& notifier, std::string_view message);

struct UpdaterSettings {
    std::string feed_url;    // the update feed's endpoint
    std::string public_key;  // the minisign public key that signs the releases
    std::string running_version;
    // The installed executable, resolved once at start (after a replacement the running
    // process's own link names a deleted file). The archive holds its new version under the
    // same file name.
    std::filesystem::path install_path;
    std::string platform = std::string(current_platform());
    // Tests only: lets the feed and the archive come over plain http from a loopback host.
    bool allow_loopback_http = false;
    std::uint64_t max_feed_bytes = 1 << 20;
    std::uint64_t max_archive_bytes = std::uint64_t{512} << 20;
    // The time each download may take in all, however slowly its server sends.
    std::chrono::milliseconds feed_deadline = std::chrono::seconds(60);
    std::chrono::milliseconds archive_deadline = std::chrono::minutes(30);
};

// Relaunches the application from the installed executable; returns only when it could not.
using RestartFunction = std::function<void(const std::filesystem::path& installed)>;

class Updater {
  public:
    Updater(UpdaterSettings settings, Notifier& notifier, RestartFunction restart);

    // One run; every failure ends inside it. Silent runs (`interactive` false) notify only a
    // successful install and never restart. Runs may overlap and download side by side; their
    // installs never do, and a run whose release is no longer newer than the installed build
    // (another run installed it) installs nothing and counts as up to date.
    void check_for_updates(bool interactive);

  private:
    UpdaterSettings settings_;
    Notifier& notifier_;
    RestartFunction restart_;
};

}  // namespace tirva::app
