#include "tirva/common/background_sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tirva/common/crypto.hpp"

namespace tirva::common {
namespace {

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Neither the digest nor the bytes written may depend on how the stream is cut, around and
// across the block size where the hashing moves to its own thread; every block but the last is
// a full one.
TEST(BackgroundSha256, WritesAndHashesTheWholeStreamInFullBlocksHoweverItArrives) {
    constexpr std::size_t kBlock = BackgroundSha256::kBlockSize;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 253);
        for (const std::size_t piece : {std::size_t{1000}, kBlock, 3 * kBlock}) {
            std::string written;
            std::vector<std::size_t> block_sizes;
            BackgroundSha256 hasher([&](std::span<const std::byte> block) {
                written.append(reinterpret_cast<const char*>(block.data()), block.size());
                block_sizes.push_back(block.size());
                return std::expected<void, std::string>();
            });
            for (std::size_t at = 0; at < size; at += piece) {
                ASSERT_TRUE(hasher.update(bytes_of(std::string_view(content).substr(at, piece))));
            }
            EXPECT_EQ(hasher.finish_hex(), common::sha256_hex(content))
                << "size " << size << ", pieces of " << piece;
            EXPECT_EQ(written, content) << "size " << size << ", pieces of " << piece;
            for (std::size_t i = 0; i + 1 < block_sizes.size(); ++i) {
                EXPECT_EQ(block_sizes[i], kBlock);
            }
        }
    }
}

// A failing writer stops the stream at the block it refused, whether full or the last one.
TEST(BackgroundSha256, GivesBackTheWritersFailure) {
    const auto refuse = [](std::span<const std::byte>) {
        return std::expected<void, std::string>(std::unexpected("disk full"));
    };
    BackgroundSha256 full_block(refuse);
    const std::string content(BackgroundSha256::kBlockSize + 3, 'x');
    EXPECT_EQ(full_block.update(bytes_of(content)), std::unexpected("disk full"));

    BackgroundSha256 last_block(refuse);
    ASSERT_TRUE(last_block.update(bytes_of("tail")));
    EXPECT_EQ(last_block.finish_hex(), std::unexpected("disk full"));
}

TEST(BackgroundSha256, AHasherDroppedUnfinishedStopsItsThread) {
    BackgroundSha256 hasher(
        [](std::span<const std::byte>) { return std::expected<void, std::string>(); });
    const std::string content(2 * BackgroundSha256::kBlockSize + 3, 'x');
    ASSERT_TRUE(hasher.update(bytes_of(content)));
}

}  // namespace
}  // namespace tirva::common
