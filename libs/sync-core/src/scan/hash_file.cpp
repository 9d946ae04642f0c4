#include "tirva/sync/scan/hash_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>

#include "../watch/unique_fd.hpp"
#include "os_error.hpp"
#include "tirva/common/crypto.hpp"

namespace tirva::sync {

std::expected<std::string, std::string> hash_file(const std::filesystem::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return std::unexpected(os_error_text(errno));
    common::Sha256 hasher;
    std::array<std::byte, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) return std::unexpected(os_error_text(errno));
        if (got == 0) break;
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
    return hasher.finish_hex();
}

}  // namespace tirva::sync
