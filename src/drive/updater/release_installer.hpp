// Installing a downloaded release over the installed executable: the archive is fetched into a
// fresh directory beside the executable, its signature verified before anything is extracted,
// extracted safely, and the executable of the same name renamed over the installed one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "drive/unique_fd.hpp"
#include "drive/updater/minisign.hpp"
#include "drive/updater/update_feed.hpp"

namespace tirva::app {

// An exclusive lock on the install directory, held while one run installs: two runs, even of
// two processes, never install at once. Released when the object goes, or by an exec.
class InstallLock {
  public:
    static std::expected<InstallLock, std::string> acquire(const std::filesystem::path& dir);

  private:
    explicit InstallLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Writes the release archive to the given new file.
using ArchiveDownload =
    std::function<std::expected<void, std::string>(const std::filesystem::path& file)>;

// Installs `release` over `installed`; on any failure the installed executable is unchanged and
// nothing of the attempt is left behind. The caller holds the `InstallLock`.
std::expected<void, std::string> install_release(const std::filesystem::path& installed,
                                                 const MinisignPublicKey& key,
                                                 const ReleaseArchive& release,
                                                 const ArchiveDownload& download);

}  // namespace tirva::app
