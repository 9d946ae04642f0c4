// Replacing a file's content whole or not at all: a temporary file beside it, written and
// fsynced, renamed over it, then the directory fsynced.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tirva::common {

// Writes `content` to `file` (created with mode 0666 before the process's mask). On failure
// the old file is left as it was, the temporary file is removed, and the error says which step
// failed and why.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(
    const std::filesystem::path& file, std::string_view content);

// Flushes a directory's entries (a rename or a new file in it) to stable storage.
[[nodiscard]] std::expected<void, std::string> fsync_directory(const std::filesystem::path& dir);

}  // namespace tirva::common
