/*
 * Wraps the POSIX read and write calls so that callers need not handle partial transfers or
 * interruptions. Whole-file reading is built on the block reader, and read failures become text
 * through `describe_errno`.
 */
#include "drive/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "drive/unique_fd.hpp"
#include "tirva/common/try.hpp"

namespace tirva::app {

// Reads the global `errno`, so call it right after the failed call, before another can overwrite
// it.
std::string describe_errno(std::string_view action, const std::filesystem::path& path) {
    return std::string(action) + " " + path.string() + ": " + std::strerror(errno);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // `write` may take less than offered: if 4 of 10 bytes go out, the next round offers the
        // remaining 6. After a failure, the bytes already written stay written.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::expected<void, std::string> read_file_blocks(
    const std::filesystem::path& file, const std::function<void(std::string_view)>& consume) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(describe_errno("cannot open", file));
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count == 0) return {};
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(describe_errno("cannot read", file));
        }
        // The view points into the reused buffer and is valid only during this call; `consume`
        // must copy what it keeps.
        consume(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
    std::string content;
    // A failure midway returns only the error; the blocks gathered so far are discarded.
    TIRVA_TRY(read_file_blocks(file, [&](std::string_view block) { content += block; }));
    return content;
}

}  // namespace tirva::app
