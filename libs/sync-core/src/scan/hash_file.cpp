#include "tirva/sync/scan/hash_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>

#include "hash_open_file.hpp"
#include "sync_error.hpp"
#include "tirva/common/background_sha256.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/unique_fd.hpp"

namespace tirva::sync {
namespace {

// Non-blocking, so that opening a pipe or device put in the file's place does not wait for a
// writer; only a regular file is read (non-blocking changes nothing for it).
constexpr int kOpenFileFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// From this size on, a file is read on the calling thread while a second thread hashes what
// was read: reading a cached file costs about a third of hashing it, and the two overlap.
constexpr off_t kReadAheadSize = off_t{4} << 20;

// Reads the file to its end in pieces small enough to stay in the cache, giving each to `take`.
template <typename Take>
[[nodiscard]] std::expected<void, std::string> read_pieces(const common::UniqueFd& file,
                                                           Take&& take) {
    std::array<std::byte, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) return std::unexpected(os_error_text(errno));
        if (got == 0) return {};
        TIRVA_TRY(take(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(got))));
    }
}

}  // namespace

std::expected<std::string, std::string> hash_open_file(const common::UniqueFd& file) {
    if (!file) return std::unexpected(os_error_text(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected("not a regular file");
    if (status.st_size >= kReadAheadSize) {
        common::BackgroundSha256 hasher(
            [](std::span<const std::byte>) -> std::expected<void, std::string> { return {}; });
        TIRVA_TRY(read_pieces(
            file, [&](std::span<const std::byte> piece) { return hasher.update(piece); }));
        return hasher.finish_hex();
    }
    common::Sha256 hasher;
    TIRVA_TRY(read_pieces(file, [&](std::span<const std::byte> piece) {
        hasher.update(piece);
        return std::expected<void, std::string>{};
    }));
    return hasher.finish_hex();
}

std::expected<std::string, std::string> hash_file(const std::filesystem::path& path) {
    return hash_open_file(common::UniqueFd(::open(path.c_str(), kOpenFileFlags)));
}

std::expected<std::string, std::string> hash_file_below(int root, std::string_view rel_path) {
    common::UniqueFd held;  // the folder on the way, once below the root
    int dir = root;
    for (;;) {
        const auto slash = rel_path.find('/');
        const std::string name(rel_path.substr(0, slash));
        if (name.empty() || name == "." || name == "..") {
            return std::unexpected("invalid relative path");
        }
        if (slash == std::string_view::npos) {
            return hash_open_file(common::UniqueFd(::openat(dir, name.c_str(), kOpenFileFlags)));
        }
        // A folder in the path that is a symbolic link fails here (not a directory).
        held = common::UniqueFd(
            ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held) return std::unexpected(os_error_text(errno));
        dir = held.get();
        rel_path.remove_prefix(slash + 1);
    }
}

}  // namespace tirva::sync
