/*
 * Checks read_whole_file on real files in a temporary directory: what it returns within the size
 * cap, and which error each unsuitable path produces.
 */
#include "tirva/common/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tirva/testing/temp_dir.hpp"

namespace tirva::common {
namespace {

using tirva::testing::TempDir;

TEST(ReadWholeFileTest, ReadsARegularFileUpToTheCap) {
    TempDir dir;
    const auto file = dir.write("f", "12345");
    // The cap is inclusive: five bytes pass with a cap of 5, and an empty file passes with a cap
    // of 0.
    EXPECT_EQ(read_whole_file(file, 5), "12345");
    EXPECT_EQ(read_whole_file(dir.write("empty", ""), 0), "");
}

// None of these may block: a FIFO without a writer would hang a blocking open or read.
TEST(ReadWholeFileTest, RefusesWhatIsNotASmallRegularFileWithoutBlocking) {
    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link's target is a two-byte regular file, well within the cap, so the refusal can only
    // be due to the link itself.
    const auto target = dir.write("target", "[]");
    const auto link = dir / "link";
    std::filesystem::create_symlink(target, link);
    const auto folder = dir.mkdir("folder");
    const auto large = dir.write("large", "123456");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {fifo, fifo.string() + " is not a regular file"},
        {link, link.string() + " is a symbolic link"},
        {folder, folder.string() + " is not a regular file"},
        {large, large.string() + " is larger than 5 bytes"},
    };
    for (const auto& [file, message] : cases) {
        const auto read = read_whole_file(file, 5);
        ASSERT_FALSE(read) << file;
        EXPECT_EQ(read.error().message, message);
        // `missing` stays false for paths that exist but are refused, so a caller can tell an
        // absent file from an unsuitable one.
        EXPECT_FALSE(read.error().missing) << file;
    }
    const auto missing = read_whole_file(dir / "missing", 5);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing);
    EXPECT_EQ(missing.error().message,
              "cannot open " + (dir / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace tirva::common
