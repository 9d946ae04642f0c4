/*
 * Reads and creates the text that identifies a sync root, kept in the engine's folder inside it.
 * Reading tells a marker that does not exist (nullopt) from one that cannot be used (an error), so
 * callers can treat the two differently. Creating writes a temporary file, syncs it, renames it
 * into place without replacing, and syncs the folder; if another marker got there first, that one
 * is read back and returned.
 */
#include "root/root_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "execute/root_files.hpp"
#include "scan/ignored_names.hpp"
#include "sync_error.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/unique_fd.hpp"

namespace tirva::sync {
namespace {

constexpr std::string_view kMarkerName = "root-marker";
constexpr std::string_view kNewMarkerName = "root-marker.new";
// A marker is a short text; anything longer is not one.
constexpr std::size_t kMaxMarkerSize = 256;

std::unexpected<std::string> os_failure(int error) { return std::unexpected(os_error_text(error)); }

// The engine's folder inside the root, made when `create` is set; an invalid descriptor when
// it does not exist.
[[nodiscard]] std::expected<common::UniqueFd, std::string> internal_folder(int root, bool create) {
    const std::string name(TEMP_DOWNLOAD_DIR);
    if (create && ::mkdirat(root, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return os_failure(errno);
    }
    // A symbolic link under this name is refused, so the marker cannot end up outside the root.
    // O_DIRECTORY also catches a plain file that mkdirat() reported as EEXIST.
    common::UniqueFd dir(
        ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir && !(errno == ENOENT && !create)) return os_failure(errno);
    return dir;
}

[[nodiscard]] std::expected<void, std::string> write_all(int file, std::string_view text) {
    while (!text.empty()) {
        // A write may be partial: if it takes 20 of 37 bytes, the next round passes the remaining
        // 17.
        const ssize_t wrote = ::write(file, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_root_marker(int root) {
    const auto dir = TIRVA_TRY(internal_folder(root, false));
    if (!dir) return std::nullopt;
    // O_NONBLOCK keeps the open from hanging on a FIFO of this name; the file type is checked just
    // below.
    const common::UniqueFd file(::openat(dir.get(), std::string(kMarkerName).c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        return os_failure(errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return os_failure(errno);
    if (!S_ISREG(status.st_mode)) return std::unexpected("not a regular file");
    // The one spare byte reveals an overlong file: 256 bytes pass, while a 257th makes the size
    // exceed the limit.
    std::array<char, kMaxMarkerSize + 1> buffer{};
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data() + size, buffer.size() - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
        if (size > kMaxMarkerSize) return std::unexpected("not a marker: too long");
    }
    std::string marker(buffer.data(), size);
    while (!marker.empty() && (marker.back() == '\n' || marker.back() == '\r')) marker.pop_back();
    // An empty file is an error, not nullopt, so it is not mistaken for a folder without a marker.
    if (marker.empty()) return std::unexpected("not a marker: empty");
    return marker;
}

std::expected<std::string, std::string> make_root_marker(int root) {
    const auto dir = TIRVA_TRY(internal_folder(root, true));
    const auto marker = TIRVA_TRY(common::uuid_v4());
    const std::string temporary(kNewMarkerName);
    {
        // O_TRUNC lets a leftover from an interrupted attempt be reused.
        const common::UniqueFd file(::openat(dir.get(), temporary.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                             0644));
        if (!file) return os_failure(errno);
        TIRVA_TRY(write_all(file.get(), marker + "\n"));
        // The contents must reach the disk before the rename, or a crash could leave the final
        // name on an empty or partial file.
        if (::fsync(file.get()) != 0) return os_failure(errno);
    }
    // Refusing to replace makes the first marker win, so engines racing on one folder all end up
    // with the same text.
    auto placed = rename_no_replace(dir.get(), temporary, dir.get(), std::string(kMarkerName));
    if (!placed) {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        if (placed.error() != EEXIST) return os_failure(placed.error());
        auto existing = TIRVA_TRY(read_root_marker(root));
        if (!existing) return std::unexpected("the marker vanished while it was made");
        return *existing;
    }
    // Syncing the folder makes the rename itself durable.
    if (::fsync(dir.get()) != 0) return os_failure(errno);
    return marker;
}

std::expected<bool, std::string> holds_nothing(int root) {
    const auto names = TIRVA_TRY(entry_names(root));
    for (const auto& name : names) {
        // Every other name counts as content, including ones that the scan would ignore.
        if (name != TEMP_DOWNLOAD_DIR) return false;
    }
    return true;
}

}  // namespace tirva::sync
