#include "drive/updater/release_installer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "drive/atomic_file.hpp"
#include "drive/file_io.hpp"
#include "drive/updater/archive_extract.hpp"
#include "tirva/common/try.hpp"

namespace tirva::app {
namespace {

// A fresh directory beside the installed executable (so that the final rename stays on one
// file system), removed with its content when the object goes.
class StagingDir {
  public:
    static std::expected<StagingDir, std::string> create(const std::filesystem::path& installed) {
        std::string pattern = installed.parent_path() /
                              fmt::format(".{}.update-XXXXXX", installed.filename().string());
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected(describe_errno("cannot create", pattern));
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
        return std::unexpected(describe_errno("cannot prepare", fresh));
    }
    if (::rename(fresh.c_str(), installed.c_str()) != 0) {
        return std::unexpected(describe_errno("cannot replace", installed));
    }
    return fsync_directory(installed.parent_path());
}

}  // namespace

std::expected<InstallLock, std::string> InstallLock::acquire(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(describe_errno("cannot open", dir));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(describe_errno("cannot lock", dir));
    }
    return InstallLock(std::move(fd));
}

std::expected<void, std::string> install_release(const std::filesystem::path& installed,
                                                 const MinisignPublicKey& key,
                                                 const ReleaseArchive& release,
                                                 const ArchiveDownload& download) {
    const auto staging = TIRVA_TRY(StagingDir::create(installed));
    const auto archive = staging.path() / "archive";
    TIRVA_TRY(download(archive));
    TIRVA_TRY(verify_minisign(key, release.signature_file, archive));
    const auto files = staging.path() / "files";
    if (::mkdir(files.c_str(), 0700) != 0) {
        return std::unexpected(describe_errno("cannot create", files));
    }
    TIRVA_TRY(extract_archive(archive, files));
    return replace_executable(files / installed.filename(), installed);
}

}  // namespace tirva::app
