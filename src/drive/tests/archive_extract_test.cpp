/*
 * Checks that extraction of a release archive yields the expected files, and that hostile or
 * broken archives are refused without a write outside the target. Each test builds its input in a
 * temporary directory, extracts it and inspects the resulting tree; `tree` gives the paths in a
 * form that can be compared.
 */
#include "updater/archive_extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "minisign_cli.hpp"
#include "tar_builder.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::app {
namespace {

using testing::TarEntry;
using Kind = TarEntry::Kind;

// Sorted because directory iteration has no fixed order; the root itself is not listed.
std::vector<std::string> tree(const std::filesystem::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    std::ranges::sort(paths);
    return paths;
}

TEST(ArchiveExtractTest, ExtractsFilesAndDirectories) {
    tirva::testing::TempDir dir;
    // "./tirva" must come out as "tirva", and "share/doc" has no entry of its own, so the
    // extractor has to create it for the readme.
    testing::write_tar_gz(dir / "a.tar.gz", {{"./tirva", Kind::File, "new binary"},
                                             {"share", Kind::Directory, ""},
                                             {"share/doc/readme", Kind::File, "hello"},
                                             {"empty", Kind::File, ""}});
    const auto target = dir.mkdir("target");
    ASSERT_TRUE(extract_archive(dir / "a.tar.gz", target));
    EXPECT_EQ(tree(target), (std::vector<std::string>{"empty", "share", "share/doc",
                                                      "share/doc/readme", "tirva"}));
    EXPECT_EQ(testing::read_text(target / "tirva"), "new binary");
    EXPECT_EQ(testing::read_text(target / "share/doc/readme"), "hello");
}

TEST(ArchiveExtractTest, RefusesEntriesThatCouldWriteOutsideOrAreNotPlainFiles) {
    // The paths climb out directly, after a normal component, by an absolute name or through a
    // symlink made by an earlier entry; the rest are a hard link, a fifo and a repeated name.
    const std::vector<TarEntry> refused[] = {
        {{"../x", Kind::File, "escape"}},
        {{"a/../../x", Kind::File, "escape"}},
        {{"/tmp/tirva-absolute-entry", Kind::File, "escape"}},
        {{"link", Kind::Symlink, ".."}, {"link/x", Kind::File, "escape"}},
        {{"tirva", Kind::File, "a"}, {"hard", Kind::Hardlink, "tirva"}},
        {{"fifo", Kind::Fifo, ""}},
        {{"tirva", Kind::File, "a"}, {"tirva", Kind::File, "b"}},
    };
    for (const auto& entries : refused) {
        tirva::testing::TempDir dir;
        testing::write_tar_gz(dir / "a.tar.gz", entries);
        // The target sits one level down so that an escape stays visible: "../x" would land at
        // work/x, inside the tree listed below.
        const auto target = dir.mkdir("work/target");
        const auto result = extract_archive(dir / "a.tar.gz", target);
        EXPECT_FALSE(result) << entries.back().path;
        for (const auto& path : tree(dir / "work")) {
            // What was extracted before the refusal may remain inside the target.
            EXPECT_TRUE(path.starts_with("target")) << path << " written outside";
        }
    }
    // The absolute entry would land outside `work`, so it needs its own check.
    EXPECT_FALSE(std::filesystem::exists("/tmp/tirva-absolute-entry"));
}

TEST(ArchiveExtractTest, RefusesWhatIsNotAnArchive) {
    tirva::testing::TempDir dir;
    const auto target = dir.mkdir("target");
    EXPECT_FALSE(extract_archive(dir.write("junk", "not an archive at all"), target));
    EXPECT_FALSE(extract_archive(dir / "missing", target));
}

}  // namespace
}  // namespace tirva::app
