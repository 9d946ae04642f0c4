// The content hashes of many files, read on a few threads at once: for small files the system
// calls cost more than the hashing, and several threads overlap them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tirva/sync/scan/local_file_system.hpp"

namespace tirva::sync {

using FileHash = std::expected<std::string, std::string>;

// `files.hash(root, path)` of each of `rel_paths`, in the same order. A few files are read on
// the calling thread alone; more on at most four threads, each taking the next run of paths.
[[nodiscard]] std::vector<FileHash> hash_files(const LocalFileSystem& files,
                                               const std::filesystem::path& root,
                                               const std::vector<const std::string*>& rel_paths);

}  // namespace tirva::sync
