/*
 * Installs a release through a private folder beside the executable, using two kinds of `flock`: a
 * blocking one on the install directory and a non-blocking one on the staging folder. Abandoned
 * folders are cleared by probing their locks; a new archive is then staged and verified, and
 * finally its executable is moved into place. Staging takes the install lock itself, so a caller
 * must not hold that lock at that moment, but must hold it for the install. Installing leaves a
 * record beside the executable, which the version query later compares with the file it finds
 * there.
 */
#include "updater/release_installer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "tirva/common/atomic_file.hpp"
#include "tirva/common/file_io.hpp"
#include "tirva/common/try.hpp"
#include "updater/archive_extract.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kVersionField = "version:";
// Far above "<identity> <version>".
constexpr std::uint64_t kMaxInstalledRecordBytes = 4096;

// Shared by the creation of staging folders and the search for stale ones. An executable named
// `tirva` gives `.tirva.update-`.
std::string staging_prefix(const std::filesystem::path& installed) {
    return fmt::format(".{}.update-", installed.filename().string());
}

// `.<name>.installed` beside the executable: "<identity> <version>" of the file that the updater
// last installed there.
std::filesystem::path installed_record(const std::filesystem::path& installed) {
    return installed.parent_path() / fmt::format(".{}.installed", installed.filename().string());
}

// A lock on an open staging folder: held, it tells every other run that the folder is in use.
bool try_lock(const common::UniqueFd& fd) { return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0; }

// Makes the extracted executable durable and renames it over the installed one. The running
// process keeps its old file, so the new version applies at the next start.
[[nodiscard]] std::expected<void, std::string> replace_executable(
    const std::filesystem::path& fresh, const std::filesystem::path& installed) {
    // O_NOFOLLOW refuses a symbolic link as the last component. The type check, mode change and
    // sync go through this one descriptor, so they concern the same file.
    common::UniqueFd fd(::open(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::unexpected(
            fmt::format("the archive holds no executable named {}", installed.filename().string()));
    }
    // The data must reach the disk before the rename, or a crash could leave the installed name on
    // an incomplete file.
    if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0) {
        return std::unexpected(common::describe_errno("cannot prepare", fresh));
    }
    // The staging folder lies in the install directory, so the rename swaps the name in one step:
    // a process starting meanwhile finds either the old file or the new one.
    if (::rename(fresh.c_str(), installed.c_str()) != 0) {
        return std::unexpected(common::describe_errno("cannot replace", installed));
    }
    // Until the directory is synced, a crash could still undo the rename.
    return common::fsync_directory(installed.parent_path());
}

// What tells the installed file apart from one put in its place later, even one that reuses its
// inode number: device, inode and change time.
std::string file_identity(const struct stat& status) {
    // The text holds no space, which lets `installed_version` cut the record at its first one.
    // Nanoseconds are padded to nine digits: 5 s and 42 ns give `5.000000042`.
    return fmt::format("{}:{}:{}.{:09}", status.st_dev, status.st_ino, status.st_ctim.tv_sec,
                       status.st_ctim.tv_nsec);
}

}  // namespace

// Locks the directory itself and waits while another holder keeps it. The lock belongs to the open
// descriptor, not to the process, so a second call in the same process waits too, and waits
// forever if its own caller holds the first lock.
std::expected<InstallLock, std::string> InstallLock::acquire(const std::filesystem::path& dir) {
    common::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(common::describe_errno("cannot open", dir));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(common::describe_errno("cannot lock", dir));
    }
    return InstallLock(std::move(fd));
}

void remove_stale_staging(const std::filesystem::path& installed) {
    const auto dir = installed.parent_path();
    const auto lock = InstallLock::acquire(dir);
    if (!lock) return;
    const auto prefix = staging_prefix(installed);
    std::error_code error;
    // Collected first and deleted after the loop, because whether an iteration notices entries
    // removed under it is unspecified.
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        common::UniqueFd fd(
            ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Getting the lock shows that no live run holds the folder. The probe's lock ends with
        // this iteration, but the install lock stays held, so no run can create a folder before
        // the deletion is over.
        if (fd && try_lock(fd)) stale.push_back(entry.path());
    }
    for (const auto& folder : stale) std::filesystem::remove_all(folder, error);
}

std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      const common::SemVer& announced,
                                                      std::string_view announced_text) {
    // For the fields `timestamp:5` and `version:1.2.0`, the first is passed over and `1.2.0` is
    // kept from the second. The walk continues after a match, so that a second version field is
    // refused rather than ignored.
    std::optional<std::string_view> signed_text;
    for (;;) {
        const auto end = trusted_comment.find('\t');
        const auto field = trusted_comment.substr(0, end);
        if (field.starts_with(kVersionField)) {
            if (signed_text) return std::unexpected("the signature names more than one version");
            signed_text = field.substr(kVersionField.size());
        }
        if (end == std::string_view::npos) break;
        trusted_comment.remove_prefix(end + 1);
    }
    if (!signed_text) return std::unexpected("the signature names no version");
    const auto version = common::parse_semver(*signed_text);
    if (!version) {
        return std::unexpected("the signature's version is not valid: " + version.error());
    }
    if (std::is_neq(*version <=> announced)) {
        return std::unexpected(
            fmt::format("the release is signed as version {}, not {} as the feed says",
                        *signed_text, announced_text));
    }
    return {};
}

std::expected<StagedRelease, std::string> StagedRelease::create(
    const std::filesystem::path& installed, std::string_view version_text) {
    // Under the install lock, so that no run clearing stale folders meets this one before it is
    // locked.
    const auto lock = TIRVA_TRY(InstallLock::acquire(installed.parent_path()));
    std::string pattern = installed.parent_path() / (staging_prefix(installed) + "XXXXXX");
    // `mkdtemp` overwrites the six X in place, so from here on `pattern` is the folder's real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(common::describe_errno("cannot create", pattern));
    }
    common::UniqueFd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The object takes over the folder before the lock is checked, so its destructor removes the
    // folder if locking fails.
    StagedRelease created(pattern, std::move(fd), std::string(version_text));
    if (!created.lock_ || !try_lock(created.lock_)) {
        return std::unexpected(common::describe_errno("cannot lock", pattern));
    }
    return created;
}

std::expected<StagedRelease, std::string> StagedRelease::download(
    const std::filesystem::path& installed, const MinisignPublicKey& key,
    const ReleaseArchive& release, const common::SemVer& version, std::string_view version_text,
    const ArchiveDownload& download) {
    // When a later step fails, `staged` is destroyed and takes the folder and the download with
    // it.
    auto staged = TIRVA_TRY(create(installed, version_text));
    const auto archive = staged.dir_ / "archive";
    TIRVA_TRY(download(archive));
    const auto comment = TIRVA_TRY(verify_minisign(key, release.signature_file, archive));
    // The version comes from the comment that verification returned, so an older signed archive
    // announced under a newer number is refused.
    TIRVA_TRY(check_signed_version(comment, version, version_text));
    return staged;
}

// `std::exchange` leaves the source path empty, which a plain move does not guarantee; the
// destructor reads an empty path as nothing to delete.
StagedRelease::StagedRelease(StagedRelease&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      lock_(std::move(other.lock_)),
      version_text_(std::move(other.version_text_)) {}

StagedRelease::~StagedRelease() {
    // The members are destroyed after this body, so the folder is still locked while it is
    // deleted.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::expected<void, std::string> StagedRelease::install(
    const std::filesystem::path& installed) const {
    const auto files = dir_ / "files";
    // `mkdir` fails on an existing folder, so extraction starts in an empty one and a second call
    // on the same object stops here.
    if (::mkdir(files.c_str(), 0700) != 0) {
        return std::unexpected(common::describe_errno("cannot create", files));
    }
    TIRVA_TRY(extract_archive(dir_ / "archive", files));
    TIRVA_TRY(replace_executable(files / installed.filename(), installed));
    // Read after the rename, because the record must describe the file under its final name and a
    // rename can alter the change time.
    struct stat status {};
    if (::stat(installed.c_str(), &status) != 0) {
        return std::unexpected(common::describe_errno("cannot read", installed));
    }
    return common::write_file_atomically(installed_record(installed),
                                         file_identity(status) + " " + version_text_);
}

common::SemVer installed_version(const std::filesystem::path& installed,
                                 const common::SemVer& running) {
    const auto text =
        common::read_whole_file(installed_record(installed), kMaxInstalledRecordBytes);
    struct stat status {};
    if (!text || ::stat(installed.c_str(), &status) != 0) return running;
    const std::string_view record = *text;
    const auto space = record.find(' ');
    // A record of another file says nothing about this one. If 1.0.0 is running and 1.1.0 was
    // installed without a restart, the identities match and 1.1.0 is returned.
    if (space == std::string_view::npos || record.substr(0, space) != file_identity(status)) {
        return running;
    }
    auto version = common::parse_semver(record.substr(space + 1));
    return version ? std::move(*version) : running;
}

}  // namespace tirva::app
