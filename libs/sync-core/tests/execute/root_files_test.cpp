// Folders kept open for a group of operations: they must find, refuse and report exactly as a
// walk from the root does, and notice a folder that is no longer where it was opened.
#include "execute/root_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync {
namespace {

class OpenFoldersTest : public ::testing::Test {
  protected:
    OpenFoldersTest() {
        temp.write("a/b/f.txt");
        temp.write("file.txt");
        temp.mkdir("Cafe\xcc\x81");  // "Café" stored in its decomposed form
        std::filesystem::create_directory_symlink(temp / "a", temp / "link");
    }

    tirva::testing::TempDir temp;
    OpenDirectory root{::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                       temp.path()};
    RootFiles files{root};
};

template <typename T>
std::string outcome(const FileResult<T>& result) {
    return result ? "open" : result.error().message;
}

// Each path is asked twice of one OpenFolders (the second time from the folders it keeps) and
// once of a fresh one: every answer must be the walk's from the root.
TEST_F(OpenFoldersTest, FindsRefusesAndReportsAsAWalkFromTheRootDoes) {
    const char* const paths[] = {
        "a",          "a/b",         "a/b/f.txt/x", "link",      "link/b", "a/missing/deeper",
        "file.txt/x", "Caf\xc3\xa9", "a/../a",      "a//b",      "a/b/.",  "/a",
        "/",          "a/",          "a//",         "missing/.",
    };
    OpenFolders kept(files);
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const std::string walked = outcome(files.open_dir(path, false));
        EXPECT_EQ(outcome(kept.open_dir(path, false)), walked);
        EXPECT_EQ(outcome(kept.open_dir(path, false)), walked);
        OpenFolders fresh(files);
        EXPECT_EQ(outcome(fresh.open_dir(path, false)), walked);

        const std::string file = std::string(path) + "/new.txt";
        EXPECT_EQ(kept.blocked(file), files.blocked(file));
        EXPECT_EQ(OpenFolders(files).blocked(file), files.blocked(file));
        const auto entry = kept.locate(path, false);
        const auto walked_entry = files.locate(path, false);
        ASSERT_EQ(outcome(entry), outcome(walked_entry));
        if (entry) {
            EXPECT_EQ(entry->disk_name, walked_entry->disk_name);
            EXPECT_EQ(entry->exists(), walked_entry->exists());
        }
    }
}

TEST_F(OpenFoldersTest, AFolderMovedOrReplacedSinceItWasOpenedIsNoLongerInPlace) {
    OpenFolders kept(files);
    for (const char* path : {"", "a", "a/b", "kept", "moved", "replaced"}) {
        ASSERT_TRUE(kept.open_dir(path, true)) << path;
    }
    std::filesystem::rename(temp / "moved", temp / "elsewhere");
    std::filesystem::remove(temp / "replaced");
    temp.mkdir("replaced");

    OpenFolders now(files);
    EXPECT_TRUE(kept.still_at("", now));
    EXPECT_TRUE(kept.still_at("a/b", now));
    EXPECT_TRUE(kept.still_at("kept", now));
    EXPECT_FALSE(kept.still_at("moved", now));
    EXPECT_FALSE(kept.still_at("replaced", now));
    EXPECT_FALSE(kept.still_at("never/opened", now));
}

}  // namespace
}  // namespace tirva::sync
