// How the executor brings what it wrote to stable storage: one file or folder at a time, or
// everything written to one file system at once. The executor's tests put another in, to fail
// a step or to look at the disk and the store at that moment.
#pragma once

#include <expected>

namespace tirva::sync {

class StableStorage {
  public:
    virtual ~StableStorage() = default;

    // The open file or folder `fd`, its content and its metadata; fails with the error number.
    [[nodiscard]] virtual std::expected<void, int> sync(int fd) const;

    // Everything written so far to the file system that holds the open file or folder `fd`.
    // It reports a write failure of any file there since `fd` was opened.
    [[nodiscard]] virtual std::expected<void, int> sync_file_system(int fd) const;
};

// The operating system's.
const StableStorage& system_stable_storage();

}  // namespace tirva::sync
