// Whole-buffer writes and block-wise reads on POSIX descriptors, retrying interrupted calls.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tirva::app {

// "<action> <path>: <the system's text for errno>", for a failed system call on `path`.
std::string describe_errno(std::string_view action, const std::filesystem::path& path);

// Writes every byte of `bytes`; false (with errno set) when a write fails.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

// Hands the file's content to `consume` in blocks of up to 64 KiB; the error says why the file
// could not be opened or read.
std::expected<void, std::string> read_file_blocks(
    const std::filesystem::path& file, const std::function<void(std::string_view)>& consume);

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace tirva::app
