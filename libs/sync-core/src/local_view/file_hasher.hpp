// The content hashes of many files, read on a few threads that start at once, so that the caller
// can do other work meanwhile: for small files the system calls cost more than the hashing, and
// several threads overlap them.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tirva/common/first_exception.hpp"
#include "tirva/sync/content_hash.hpp"
#include "tirva/sync/scan/local_file_system.hpp"

namespace tirva::sync {

using FileHash = std::expected<ContentHash, std::string>;

class FileHasher {
  public:
    // Starts reading `files.hash(root, path)` of each of `rel_paths` (which, like `files` and
    // `root`, must outlive the hasher) on up to three threads, each taking the next run of
    // paths; a short list waits for take().
    FileHasher(const LocalFileSystem& files, const OpenDirectory& root,
               std::vector<const std::string*> rel_paths);
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;
    // Without take(), the threads stop after the file each is reading.
    ~FileHasher();

    // The hash of each path, or why it could not be read, in the given order. The calling
    // thread reads too, until every file is done. A fault of a reading thread (out of memory)
    // is raised here.
    [[nodiscard]] std::vector<FileHash> take();

  private:
    void read_runs() noexcept;

    const LocalFileSystem& files_;
    const OpenDirectory& root_;
    std::vector<const std::string*> rel_paths_;
    std::vector<FileHash> hashes_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopping_{false};
    common::FirstException fault_;
    std::vector<std::jthread> helpers_;  // last: joined before the rest is destroyed
};

}  // namespace tirva::sync
