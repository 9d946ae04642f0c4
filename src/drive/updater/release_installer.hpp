// Installing a downloaded release over the installed executable: the archive is fetched into a
// staging folder of its own beside the executable (`.<name>.update-XXXXXX`), its signature and
// the version it names are verified before anything is extracted; then, under the install lock,
// the release is checked to be newer than the build installed now, extracted safely, and the
// executable of the same name renamed over the installed one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "tirva/common/semver.hpp"
#include "tirva/common/unique_fd.hpp"
#include "tirva/drive/updater/update_feed.hpp"
#include "updater/minisign.hpp"

namespace tirva::app {

// An exclusive lock on the install directory: two runs, even of two processes, never create or
// clear staging folders, extract or replace at once. Released when the object goes, or by an
// exec.
class InstallLock {
  public:
    [[nodiscard]] static std::expected<InstallLock, std::string> acquire(
        const std::filesystem::path& dir);

  private:
    explicit InstallLock(common::UniqueFd fd) : fd_(std::move(fd)) {}
    common::UniqueFd fd_;
};

// Removes the staging folders of `installed` that no run holds any more (left by a run that was
// killed). Takes the install lock for the time it needs; failures are left alone.
void remove_stale_staging(const std::filesystem::path& installed);

// Writes the release archive to the given new file.
using ArchiveDownload =
    std::function<std::expected<void, std::string>(const std::filesystem::path& file)>;

// The version that the trusted comment's tab-separated field "version:<semver>" names, which
// must equal `announced` by precedence. Fails with "the signature names no version", "the
// signature names more than one version", "the signature's version is not valid: <why>" or
// "the release is signed as version <signed>, not <announced> as the feed says".
[[nodiscard]] std::expected<void, std::string> check_signed_version(
    std::string_view trusted_comment, const common::SemVer& announced,
    std::string_view announced_text);

// A release archive downloaded and verified in a staging folder, which it holds (locked
// against `remove_stale_staging`) and removes with its content when it goes.
class StagedRelease {
  public:
    // Downloads `release` beside `installed` and verifies its signature with `key` and that it
    // is signed as `version` (the feed's, whose text is `version_text`).
    [[nodiscard]] static std::expected<StagedRelease, std::string> download(
        const std::filesystem::path& installed, const MinisignPublicKey& key,
        const ReleaseArchive& release, const common::SemVer& version, std::string_view version_text,
        const ArchiveDownload& download);

    StagedRelease(StagedRelease&& other) noexcept;
    StagedRelease& operator=(StagedRelease&&) = delete;
    ~StagedRelease();

    // Extracts the archive and renames its executable over `installed`, then records this
    // release as the installed build. On failure the installed executable is unchanged. The
    // caller holds the `InstallLock`.
    [[nodiscard]] std::expected<void, std::string> install(
        const std::filesystem::path& installed) const;

  private:
    // A new, locked staging folder beside `installed`.
    [[nodiscard]] static std::expected<StagedRelease, std::string> create(
        const std::filesystem::path& installed, std::string_view version_text);
    StagedRelease(std::filesystem::path dir, common::UniqueFd lock, std::string version_text)
        : dir_(std::move(dir)), lock_(std::move(lock)), version_text_(std::move(version_text)) {}

    std::filesystem::path dir_;
    common::UniqueFd lock_;
    std::string version_text_;
};

// The version of the build installed at `installed`: the one this updater recorded when it
// installed that very file, else `running` (the file is the one the process started from, or
// was put there by other means).
common::SemVer installed_version(const std::filesystem::path& installed,
                                 const common::SemVer& running);

}  // namespace tirva::app
