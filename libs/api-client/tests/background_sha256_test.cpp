#include "../src/background_sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tirva/common/crypto.hpp"

namespace tirva::api::detail {
namespace {

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The digest must not depend on how the stream is cut, around and across the block size where
// the hashing moves to its own thread.
TEST(BackgroundSha256, GivesTheDigestOfTheWholeStreamHoweverItArrives) {
    constexpr std::size_t kBlock = BackgroundSha256::kBlockSize;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1,
                                   3 * kBlock + 5}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 253);
        for (const std::size_t piece : {std::size_t{1000}, kBlock, 3 * kBlock}) {
            BackgroundSha256 hasher;
            for (std::size_t at = 0; at < size; at += piece) {
                hasher.update(bytes_of(std::string_view(content).substr(at, piece)));
            }
            EXPECT_EQ(hasher.finish_hex(), common::sha256_hex(content))
                << "size " << size << ", pieces of " << piece;
        }
    }
}

TEST(BackgroundSha256, AHasherDroppedUnfinishedStopsItsThread) {
    BackgroundSha256 hasher;
    const std::string content(2 * BackgroundSha256::kBlockSize + 3, 'x');
    hasher.update(bytes_of(content));
}

}  // namespace
}  // namespace tirva::api::detail
