/*
 * Replaces a file's content in one step, so a reader sees either the old content or the new. The
 * bytes go to a temporary file in the same directory, are synced, and only then renamed over the
 * target. The directory is synced last, because the rename itself lives there.
 */
#include "tirva/common/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "tirva/common/crypto.hpp"
#include "tirva/common/file_io.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/unique_fd.hpp"

namespace tirva::common {
namespace {

// A new, exclusive file with an unpredictable name beside `file`.
[[nodiscard]] std::expected<std::pair<UniqueFd, std::filesystem::path>, std::string>
create_temporary_beside(const std::filesystem::path& file) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto suffix = TIRVA_TRY(common::random_bytes(6));
        // Six random bytes encode to eight characters, so "a.json" gives ".a.json.tmp-" plus
        // eight. Staying in the target's directory keeps the later rename within one filesystem.
        auto temporary = file.parent_path() / fmt::format(".{}.tmp-{}", file.filename().string(),
                                                          common::base64url_encode(suffix));
        UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd) return std::pair{std::move(fd), std::move(temporary)};
        // Only a name collision is worth another draw; other errors end the loop.
        if (errno != EEXIST) return std::unexpected(describe_errno("could not create", temporary));
    }
    return std::unexpected(
        fmt::format("could not create a temporary file beside {}", file.string()));
}

}  // namespace

std::expected<void, std::string> fsync_directory(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        return std::unexpected(describe_errno("could not sync", dir));
    return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view content) {
    auto [fd, temporary] = TIRVA_TRY(create_temporary_beside(file));
    auto written = [&]() -> std::expected<void, std::string> {
        if (!write_all(fd.get(), content)) {
            return std::unexpected(describe_errno("could not write", temporary));
        }
        if (::fsync(fd.get()) != 0)
            return std::unexpected(describe_errno("could not sync", temporary));
        // Releasing first keeps the destructor from closing the same number again. A close error
        // stops the rename.
        if (::close(fd.release()) != 0) {
            return std::unexpected(describe_errno("could not close", temporary));
        }
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            return std::unexpected(describe_errno("could not replace", file));
        }
        return {};
    }();
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // A bare file name has an empty parent, hence ".". A failure here comes after the rename, so
    // the new content is already in place.
    return fsync_directory(file.parent_path().empty() ? "." : file.parent_path());
}

}  // namespace tirva::common
