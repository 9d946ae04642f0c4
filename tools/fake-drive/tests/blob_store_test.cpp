#include "tirva/fakedrive/blob_store.hpp"

#include <gtest/gtest.h>

#include "tirva/common/crypto.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::fakedrive {
namespace {

namespace fs = std::filesystem;

TEST(BlobStore, OpeningRemovesOnlyTheScratchFilesItNamedItself) {
    tirva::testing::TempDir dir;
    // A data folder chosen by hand may already hold folders of these names.
    fs::path kept_file = dir.write("tmp/notes.txt", "mine");
    fs::path kept_folder = dir.write("uploads/photos/a.jpg", "mine");
    fs::path stale_file = dir.write("tmp/0b9c1f4e-3f0a-4c2d-9a51-6e2b7d8c9f10", "half");
    fs::path stale_upload = dir.write("uploads/7d3e2a10-5b4c-4e8f-a9d1-2c3b4a5f6e7d/1", "part");

    ASSERT_TRUE(BlobStore::open(dir.path()));

    EXPECT_TRUE(fs::exists(kept_file));
    EXPECT_TRUE(fs::exists(kept_folder));
    EXPECT_FALSE(fs::exists(stale_file));
    EXPECT_FALSE(fs::exists(stale_upload.parent_path()));
}

// A streamed blob lands under its hash, whole; one dropped before its commit leaves nothing, and
// neither leaves a scratch file behind.
TEST(BlobStore, AStreamedBlobIsStoredUnderItsHashAndADroppedOneLeavesNothing) {
    tirva::testing::TempDir dir;
    auto store = BlobStore::open(dir.path());
    ASSERT_TRUE(store);
    {
        auto dropped = store->begin();
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->append("never committed"));
    }
    const std::string content = "first part, " + std::string(100000, 'x') + ", last part";
    auto writer = store->begin();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->append(content.substr(0, 12)));
    ASSERT_TRUE(writer->append(content.substr(12)));
    const auto hash = writer->commit();

    ASSERT_EQ(hash, common::sha256_hex(content));
    EXPECT_EQ(writer->size(), content.size());
    EXPECT_EQ(store->read(*hash), content);
    EXPECT_EQ(store->put(content), hash) << "the same bytes again keep the stored blob";
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

}  // namespace
}  // namespace tirva::fakedrive
