/*
 * Runs the file hasher over a temporary tree and checks that its results line up with the paths
 * given, that it copes with no path or one, and that it can be destroyed before its results are
 * taken. Files builds the tree and lends out pointers to its paths. Each run goes through
 * returns_in_time.
 */
#include "local_view/file_hasher.hpp"

#include <gtest/gtest.h>

#include "../scan/failing_file_system.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/testing/patience.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync {
namespace {

using testing::FailingFileSystem;
using tirva::testing::returns_in_time;
using tirva::testing::TempDir;

// Enough files for every thread to take several runs of them.
constexpr int kFiles = 300;

// temp has to be declared before root, whose initializer opens temp's path; destruction in reverse
// order also drops root before the directory.
struct Files {
    TempDir temp;
    OpenDirectory root = RealLocalFileSystem().open_root(temp.path()).value();
    std::vector<std::string> rel_paths;

    Files() {
        for (int i = 0; i < kFiles; ++i) {
            // i / 50 spreads the files over six folders, so file 137 is "folder 2/137". Each
            // content is unique, so a hash in the wrong slot is noticed.
            rel_paths.push_back("folder " + std::to_string(i / 50) + "/" + std::to_string(i));
            temp.write(rel_paths.back(), "content " + std::to_string(i));
        }
    }

    // The pointers refer into rel_paths, so they hold only while this object lives and the vector
    // is left alone.
    std::vector<const std::string*> pointers() const {
        std::vector<const std::string*> all;
        for (const auto& path : rel_paths) all.push_back(&path);
        return all;
    }
};

TEST(FileHasher, GivesEveryHashOrErrorInTheOrderOfThePaths) {
    const Files tree;
    FailingFileSystem files;
    // The first, a middle and the last path fail, so an error must fill its own slot without
    // shifting the others.
    files.unhashable = {tree.temp / tree.rel_paths[0], tree.temp / tree.rel_paths[137],
                        tree.temp / tree.rel_paths[kFiles - 1]};

    std::vector<FileHash> hashes;
    returns_in_time("the hasher",
                    [&] { hashes = FileHasher(files, tree.root, tree.pointers()).take(); });
    ASSERT_EQ(hashes.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        const auto& path = tree.rel_paths[static_cast<std::size_t>(i)];
        if (files.unhashable.contains(tree.temp / path)) {
            EXPECT_EQ(hashes[static_cast<std::size_t>(i)], std::unexpected("read refused")) << path;
        } else {
            EXPECT_EQ(hashes[static_cast<std::size_t>(i)],
                      common::sha256_hex("content " + std::to_string(i)))
                << path;
        }
    }
}

TEST(FileHasher, TakesNoPathOrASinglePath) {
    const Files tree;
    const RealLocalFileSystem files;
    const std::vector<const std::string*> one = {&tree.rel_paths[5]};
    returns_in_time("the hasher", [&] {
        EXPECT_TRUE(FileHasher(files, tree.root, {}).take().empty());
        EXPECT_EQ(FileHasher(files, tree.root, one).take(),
                  std::vector<FileHash>{common::sha256_hex("content 5")});
    });
}

// The caller gave up (its store failed): the threads stop without their hashes being taken.
TEST(FileHasher, IsDroppedWhileItsThreadsRead) {
    const Files tree;
    const RealLocalFileSystem files;
    returns_in_time("dropping the hasher", [&] {
        for (int round = 0; round < 5; ++round) {
            // Destroyed at the end of each round without take(); tree and files are declared
            // outside and outlive it.
            const FileHasher hasher(files, tree.root, tree.pointers());
        }
    });
}

}  // namespace
}  // namespace tirva::sync
