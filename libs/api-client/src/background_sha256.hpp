// SHA-256 of a stream hashed on a thread of its own, so that receiving a large download and
// hashing it run side by side. Bytes are gathered into large blocks and a full block is handed
// to the hashing thread, which starts with the first full block: a small body is hashed on the
// caller's thread at the end and costs no thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tirva/common/crypto.hpp"

namespace tirva::api::detail {

class BackgroundSha256 {
  public:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

    BackgroundSha256() = default;
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;
    ~BackgroundSha256();

    void update(std::span<const std::byte> bytes);
    // Waits for the hashing thread and gives the digest as 64 lowercase hex digits.
    std::string finish_hex();

  private:
    void hand_over_block();
    void stop_worker();
    void hash_blocks();

    common::Sha256 hasher_;  // used by the worker while it runs, by the caller otherwise
    std::vector<std::byte> filling_;
    std::mutex mutex_;  // guards handed_, block_waiting_ and stopping_
    std::condition_variable changed_;
    std::vector<std::byte> handed_;
    bool block_waiting_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace tirva::api::detail
