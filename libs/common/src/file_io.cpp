/*
 * Writes whole buffers to a descriptor and reads regular files under a size limit. Reading runs
 * through read_file_blocks, which opens the file, checks the open descriptor and hands each block
 * to a callback; read_whole_file takes the same path with a callback that appends to a string.
 * Failures come back as values whose text is often built from errno.
 */
#include "tirva/common/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tirva/common/try.hpp"
#include "tirva/common/unique_fd.hpp"

namespace tirva::common {

std::string describe_errno(std::string_view action, const std::filesystem::path& path) {
    return std::string(action) + " " + path.string() + ": " + std::strerror(errno);
}

// write may take fewer bytes than offered, so the loop drops the written part and offers the rest.
// On false, some bytes may already be out.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::expected<void, ReadFailure> read_file_blocks(
    const std::filesystem::path& file, std::uint64_t max_bytes,
    const std::function<void(std::string_view)>& consume) {
    const auto refuse = [](std::string message) {
        return std::unexpected(ReadFailure{std::move(message)});
    };
    // Non-blocking, so that opening a FIFO never waits for a writer.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // A missing path alone sets the flag, so callers can tell it from an unreadable file.
        if (errno == ENOENT) {
            return std::unexpected(ReadFailure{describe_errno("cannot open", file), true});
        }
        if (errno == ELOOP) return refuse(file.string() + " is a symbolic link");
        return refuse(describe_errno("cannot open", file));
    }
    struct stat status {};
    // Asks the descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd.get(), &status) != 0) return refuse(describe_errno("cannot read", file));
    if (!S_ISREG(status.st_mode)) return refuse(file.string() + " is not a regular file");
    const auto too_large = [&] {
        return refuse(fmt::format("{} is larger than {} bytes", file.string(), max_bytes));
    };
    if (static_cast<std::uint64_t>(status.st_size) > max_bytes) return too_large();
    std::vector<char> buffer(65536);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count == 0) return {};
        if (count < 0) {
            if (errno == EINTR) continue;
            return refuse(describe_errno("cannot read", file));
        }
        // The file may grow while it is read.
        total += static_cast<std::uint64_t>(count);
        // Checked before consume, so the callback never gets more than max_bytes in total, though
        // it may have seen earlier blocks when this fails.
        if (total > max_bytes) return too_large();
        consume(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
}

std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& file,
                                                        std::uint64_t max_bytes) {
    std::string content;
    TIRVA_TRY(read_file_blocks(file, max_bytes, [&](std::string_view block) { content += block; }));
    return content;
}

}  // namespace tirva::common
