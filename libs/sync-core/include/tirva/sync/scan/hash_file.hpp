// The content hash of one local file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tirva::sync {

// SHA-256 of the file's content as 64 lowercase hex digits, read through a 64 KiB buffer, or
// the first I/O error ("{description} (os error {n})"). A symbolic link is not followed, and
// anything but a regular file is refused ("not a regular file").
[[nodiscard]] std::expected<std::string, std::string> hash_file(const std::filesystem::path& path);

// hash_file of the file at `rel_path` ('/'-separated names as stored on disk) below the open
// folder `root`, never through a symbolic link below it: a folder in the path that has become a
// link is an error ("Not a directory (os error 20)").
[[nodiscard]] std::expected<std::string, std::string> hash_file_below(int root,
                                                                      std::string_view rel_path);

}  // namespace tirva::sync
