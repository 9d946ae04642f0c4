// Whole-buffer writes and the application's one file reader, retrying interrupted calls. The
// reader never blocks: it opens without following a link and without waiting for a writer,
// accepts only a regular file, and stops at a size cap.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tirva::common {

// "<action> <path>: <the system's text for errno>", for a failed system call on `path`.
std::string describe_errno(std::string_view action, const std::filesystem::path& path);

// Writes every byte of `bytes`; false (with errno set) when a write fails.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

// Why a file could not be read. `missing` is set only when nothing exists at the path, so a
// caller may tell an absent file from one it was refused.
struct ReadFailure {
    std::string message;
    bool missing = false;
};

// Hands the content of the regular file `file` to `consume` in blocks of up to 64 KiB. Refused:
// a link ("<file> is a symbolic link"), anything but a regular file ("<file> is not a regular
// file"), a file of more than `max_bytes` ("<file> is larger than <max_bytes> bytes"), and
// open or read errors ("cannot open|read <file>: <reason>").
[[nodiscard]] std::expected<void, ReadFailure> read_file_blocks(
    const std::filesystem::path& file, std::uint64_t max_bytes,
    const std::function<void(std::string_view)>& consume);

[[nodiscard]] std::expected<std::string, ReadFailure> read_whole_file(
    const std::filesystem::path& file, std::uint64_t max_bytes);

}  // namespace tirva::common
