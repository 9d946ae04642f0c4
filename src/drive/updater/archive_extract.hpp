// Extraction of a release archive (tar, optionally compressed) into a fresh directory. Only
// regular files and directories are written; an entry with an absolute path, a ".." component,
// a link or any other kind refuses the whole archive, so nothing is ever written outside.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tirva::app {

// Extracts `archive` into `target`, an empty directory that the caller owns and removes on
// failure.
[[nodiscard]] std::expected<void, std::string> extract_archive(const std::filesystem::path& archive,
                                                               const std::filesystem::path& target);

}  // namespace tirva::app
