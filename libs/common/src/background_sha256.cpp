#include "tirva/common/background_sha256.hpp"

#include "tirva/common/try.hpp"

namespace tirva::common {

BackgroundSha256::~BackgroundSha256() { stop_worker(); }

std::expected<void, std::string> BackgroundSha256::update(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        // A full block, written when it filled, goes to the hashing thread only once more bytes
        // follow it: a body of one block costs no thread.
        if (filling_.size() == kBlockSize) hand_over_block();
        if (filling_.capacity() < kBlockSize) filling_.reserve(kBlockSize);
        const auto room = kBlockSize - filling_.size();
        const auto taken = std::min(room, bytes.size());
        filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<long>(taken));
        bytes = bytes.subspan(taken);
        if (filling_.size() == kBlockSize) {
            TIRVA_TRY(write_block_(std::span<const std::byte>(filling_)));
        }
    }
    return {};
}

std::expected<std::string, std::string> BackgroundSha256::finish_hex() {
    if (!filling_.empty() && filling_.size() < kBlockSize) {
        TIRVA_TRY(write_block_(std::span<const std::byte>(filling_)));
    }
    stop_worker();
    hasher_.update(std::span<const std::byte>(filling_));
    filling_.clear();
    return hasher_.finish_hex();
}

void BackgroundSha256::hand_over_block() {
    if (!worker_.joinable()) worker_ = std::thread([this] { hash_blocks(); });
    Lock lock(mutex_);
    changed_.wait(lock.native(), [&]() TIRVA_REQUIRES(mutex_) { return !block_waiting_; });
    std::swap(filling_, handed_);
    filling_.clear();
    block_waiting_ = true;
    changed_.notify_all();
}

void BackgroundSha256::stop_worker() {
    if (!worker_.joinable()) return;
    {
        Lock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

// Hashes each handed block in turn; a block handed before the stop is still hashed.
void BackgroundSha256::hash_blocks() {
    Lock lock(mutex_);
    for (;;) {
        changed_.wait(lock.native(),
                      [&]() TIRVA_REQUIRES(mutex_) { return block_waiting_ || stopping_; });
        if (!block_waiting_) return;
        lock.unlock();
        hasher_.update(std::span<const std::byte>(handed_));
        lock.lock();
        block_waiting_ = false;
        changed_.notify_all();
    }
}

}  // namespace tirva::common
