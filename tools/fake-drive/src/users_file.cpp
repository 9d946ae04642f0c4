/*
 * Loads accounts from a text file, provided it is a regular file closed to group and others. Those
 * checks use the open descriptor rather than the path, so the file checked is the file read. The
 * whole text is read first and then cut into lines for split_pair, and one malformed line fails
 * the entire load.
 */
#include "tirva/fakedrive/users_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tirva/common/unique_fd.hpp"

namespace tirva::fakedrive {

std::optional<std::pair<std::string, std::string>> split_pair(std::string_view text) {
    auto colon = text.find(':');
    // Only the first colon divides, so "ann:x:y" gives "ann" and "x:y". Neither side may be empty.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        return std::nullopt;
    }
    return std::pair{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::expected<std::vector<UserAccount>, std::string> read_users_file(
    const std::filesystem::path& file) {
    const std::string named = "the users file " + file.string();
    // Reads errno, so it has to be called before anything else can change it.
    auto failed = [&](std::string_view what) {
        return std::unexpected(fmt::format("{} {}: {}", what, named, std::strerror(errno)));
    };
    // Not following a link, and not waiting for a writer when it is a FIFO.
    common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno == ELOOP) return std::unexpected(named + " is not a regular file");
    if (!fd) return failed("cannot open");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failed("cannot read");
    if (!S_ISREG(info.st_mode)) return std::unexpected(named + " is not a regular file");
    // Mode 0640 leaves 040 under this mask and is refused; 0600 and 0400 leave 0 and pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return std::unexpected(fmt::format(
            "{} holds passwords but other users have access to it (mode {:04o}); make it "
            "readable by its owner only (chmod 600)",
            named, info.st_mode & 07777));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return failed("cannot read");
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }

    std::vector<UserAccount> accounts;
    std::size_t line_number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then exceeds the size
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Empty lines are counted before they are skipped, so the number in an error matches the
        // file.
        ++line_number;
        if (line.empty()) continue;
        auto account = split_pair(line);
        if (!account) {
            return std::unexpected(
                fmt::format("{}, line {}: not EMAIL:PASSWORD", named, line_number));
        }
        accounts.push_back({std::move(account->first), std::move(account->second)});
    }
    if (accounts.empty()) return std::unexpected(named + " names no account");
    return accounts;
}

}  // namespace tirva::fakedrive
