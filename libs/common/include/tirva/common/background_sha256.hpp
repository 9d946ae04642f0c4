// Passes a stream to a writer in large blocks and hashes it (SHA-256) on a thread of its own, so
// that producing the stream (receiving a download, reading a file), writing it and hashing it
// run side by side. Bytes are gathered into blocks; a full block is written, then handed to the
// hashing thread once more bytes follow it; the thread starts with the first block handed: a
// body of at most one block is written and hashed on the caller's thread and costs no thread.
// Each byte is copied once, into the block that is both written and hashed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tirva/common/crypto.hpp"
#include "tirva/common/thread_annotations.hpp"

namespace tirva::common {

class BackgroundSha256 {
  public:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    // Receives each block in stream order; a failure is given back by `update` or `finish_hex`.
    using BlockWriter = std::function<std::expected<void, std::string>(std::span<const std::byte>)>;

    explicit BackgroundSha256(BlockWriter write_block) : write_block_(std::move(write_block)) {}
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;
    ~BackgroundSha256();

    [[nodiscard]] std::expected<void, std::string> update(std::span<const std::byte> bytes);
    // Writes the last block, waits for the hashing thread and gives the digest as 64 lowercase
    // hex digits.
    [[nodiscard]] std::expected<std::string, std::string> finish_hex();

  private:
    void hand_over_block();
    void stop_worker();
    void hash_blocks();

    BlockWriter write_block_;
    Sha256 hasher_;  // used by the worker while it runs, by the caller otherwise
    std::vector<std::byte> filling_;
    Mutex mutex_;
    std::condition_variable changed_;
    // Handed over under the lock: the caller's while block_waiting_ is false, the worker's while
    // it is true.
    std::vector<std::byte> handed_;
    bool block_waiting_ TIRVA_GUARDED_BY(mutex_) = false;
    bool stopping_ TIRVA_GUARDED_BY(mutex_) = false;
    std::thread worker_;
};

}  // namespace tirva::common
