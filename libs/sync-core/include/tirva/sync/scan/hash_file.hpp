// The content hash of one local file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tirva::sync {

// SHA-256 of the file's content as 64 lowercase hex digits, read through a 64 KiB buffer, or
// the first I/O error ("{description} (os error {n})"). A symbolic link is not followed.
std::expected<std::string, std::string> hash_file(const std::filesystem::path& path);

}  // namespace tirva::sync
