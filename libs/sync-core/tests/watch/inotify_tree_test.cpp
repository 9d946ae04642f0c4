/*
 * Runs InotifyTree on real folders: a test opens the tree on root, changes files with ordinary
 * calls, then reads the queued events on the same thread. An inotify watch covers one directory
 * and not its subtree, so most of the work lies in directories that appear, move or leave between
 * two reads. Expected paths are checked with Contains or IsSupersetOf, since one file call can
 * raise several events.
 */
#include "watch/inotify_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;
using tirva::testing::TempDir;

// The kernel queues events while the file call runs, so reading right after it sees them all.
class InotifyTreeTest : public ::testing::Test {
  protected:
    // The root watched, beside a folder outside it (both in one temporary folder).
    TempDir temp;
    std::filesystem::path root = temp.mkdir("root");
    std::filesystem::path outside = temp.mkdir("outside");

    InotifyTree open() {
        auto tree = InotifyTree::open(root);
        if (!tree) throw std::runtime_error(tree.error());
        return std::move(*tree);
    }

    // The reported paths, relative to the root.
    std::vector<std::string> read(InotifyTree& tree) {
        std::vector<std::string> paths;
        // Must return at once when nothing is queued, or the symbolic link test would hang here.
        EXPECT_TRUE(tree.read_events(paths).has_value());
        std::vector<std::string> rel;
        // Purely lexical, so it also works for paths that are already gone; the root itself
        // becomes a single dot.
        for (const auto& path : paths)
            rel.push_back(std::filesystem::path(path).lexically_relative(root).string());
        return rel;
    }

    void write(const std::filesystem::path& file) { std::ofstream(file) << "changed"; }
};

TEST_F(InotifyTreeTest, WatchesEveryDirectoryPresentAtStart) {
    temp.write("root/a/b/c/deep.txt");
    auto tree = open();
    write(root / "a/b/c/deep.txt");
    write(root / "top.txt");
    EXPECT_THAT(read(tree), IsSupersetOf({"a/b/c/deep.txt", "top.txt"}));
}

// Files made before their folder has a watch raise no events, so the tree has to scan a new folder
// and report what it finds, going down into sub as well.
TEST_F(InotifyTreeTest, NewDirectoryFilledAtOnceReportsItsChildrenAndIsWatched) {
    auto tree = open();
    // Everything is created before the watcher has seen the first folder.
    temp.write("root/new/one.txt");
    temp.write("root/new/sub/two.txt");
    EXPECT_THAT(read(tree), IsSupersetOf({"new", "new/one.txt", "new/sub", "new/sub/two.txt"}));

    write(root / "new/sub/three.txt");
    EXPECT_THAT(read(tree), Contains("new/sub/three.txt"));
}

// The move raises an event for the top folder only; inner and its file must be found by scanning.
TEST_F(InotifyTreeTest, DirectoryMovedInFromOutsideIsWatchedWithItsContent) {
    auto tree = open();
    std::filesystem::create_directories(outside / "brought/inner");
    write(outside / "brought/inner/f.txt");
    std::filesystem::rename(outside / "brought", root / "brought");
    EXPECT_THAT(read(tree), IsSupersetOf({"brought", "brought/inner", "brought/inner/f.txt"}));

    write(root / "brought/inner/g.txt");
    EXPECT_THAT(read(tree), Contains("brought/inner/g.txt"));
}

TEST_F(InotifyTreeTest, RenamedDirectoryIsFollowedUnderItsNewPath) {
    temp.write("root/old/sub/f.txt");
    auto tree = open();
    std::filesystem::rename(root / "old", root / "new");
    EXPECT_THAT(read(tree), IsSupersetOf({"old", "new"}));

    // The kernel's watch stays with the directory, and sub gets no event of its own when its
    // parent is renamed. The tree must therefore correct the stored paths below it, or this write
    // would be reported under old/sub.
    write(root / "new/sub/f.txt");
    EXPECT_THAT(read(tree), Contains("new/sub/f.txt"));
}

TEST_F(InotifyTreeTest, DirectoryRenamedBeforeItsCreationIsReadIsWatched) {
    auto tree = open();
    // Both happen before the watcher sees the creation, so the first name cannot be watched.
    temp.write("root/partial/f.txt");
    std::filesystem::rename(root / "partial", root / "final");
    // f.txt was written before any watch existed, so it can only be found by scanning the folder
    // under its final name.
    EXPECT_THAT(read(tree), IsSupersetOf({"partial", "final", "final/f.txt"}));

    write(root / "final/g.txt");
    EXPECT_THAT(read(tree), Contains("final/g.txt"));
}

TEST_F(InotifyTreeTest, DirectoryRenamedWhileANewOneTakesItsNameIsWatchedUnderBoth) {
    auto tree = open();
    std::filesystem::create_directory(root / "a");
    std::filesystem::rename(root / "a", root / "b");
    // When the first creation is read, the name a already belongs to this second directory. A
    // watch added by that name lands here, and the rename to b read next must not relabel it.
    std::filesystem::create_directory(root / "a");
    read(tree);

    write(root / "a/in-a.txt");
    write(root / "b/in-b.txt");
    EXPECT_THAT(read(tree), IsSupersetOf({"a/in-a.txt", "b/in-b.txt"}));
}

TEST_F(InotifyTreeTest, DirectoryMovedOutGoesSilent) {
    temp.write("root/gone/sub/f.txt");
    auto tree = open();
    std::filesystem::rename(root / "gone", outside / "gone");
    EXPECT_THAT(read(tree), Contains("gone"));

    // Watches would follow the directories out of the root, so those of gone and of the nested sub
    // must both have been dropped.
    write(outside / "gone/sub/f.txt");
    write(outside / "gone/g.txt");
    EXPECT_THAT(read(tree), IsEmpty());
}

TEST_F(InotifyTreeTest, DirectoryMovedOutIsSilentEvenWhenChangedBeforeTheMoveIsRead) {
    temp.write("root/gone/f.txt");
    auto tree = open();
    std::filesystem::rename(root / "gone", outside / "gone");
    write(outside / "gone/f.txt");  // queued behind the move, in the same read
    const auto paths = read(tree);
    EXPECT_THAT(paths, Contains("gone"));
    // This event was queued before the tree could drop the watch, so it has to be discarded on
    // reading.
    EXPECT_THAT(paths, Not(Contains("gone/f.txt")));
}

// The link exists before the tree opens, so it raises no event itself; any path reported would
// come from a watch on its target.
TEST_F(InotifyTreeTest, SymbolicLinkToAFolderIsNotFollowed) {
    std::filesystem::create_directory_symlink(outside, root / "link");
    auto tree = open();
    write(outside / "f.txt");
    EXPECT_THAT(read(tree), IsEmpty());
}

TEST_F(InotifyTreeTest, ChangeOfTheRootItselfIsReportedAsTheRoot) {
    auto tree = open();
    // A change of mode is an event on the watched directory itself and carries no file name.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all);
    EXPECT_THAT(read(tree), Contains("."));
}

// A missing root is an error at open, not a tree that stays silent.
TEST_F(InotifyTreeTest, MissingRootCannotBeWatched) {
    auto tree = InotifyTree::open(temp / "missing");
    ASSERT_FALSE(tree.has_value());
    EXPECT_THAT(tree.error(), ::testing::HasSubstr("cannot watch"));
}

}  // namespace
}  // namespace tirva::sync
