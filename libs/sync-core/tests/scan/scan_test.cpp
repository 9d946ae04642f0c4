/*
 * Checks the local tree scan, the file hashing and two small helpers against real files in
 * temporary folders. Most scan tests build a tree on disk, run scan_local_tree over it and compare
 * three lists: the entries taken in, the paths skipped and the paths whose content is not fully
 * known. The lists are compared with their order, so a walk that loses or reorders results fails.
 * Failures that a real disk does not give on demand come from a LocalFileSystem passed as second
 * argument, which alters chosen answers and forwards the rest to the real layer. The hash tests
 * call hash_file and hash_file_below directly, including on links, folders and a pipe.
 */
#include "tirva/sync/scan/scan.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "failing_file_system.hpp"
#include "scan/ignored_names.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/sync/scan/hash_file.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync {
namespace {

using ::testing::ElementsAre;
using testing::FailingFileSystem;
using ::testing::IsEmpty;
using tirva::testing::TempDir;

// "é" decomposed (e + COMBINING ACUTE ACCENT) and composed.
const std::string kNfdE = "e\xCC\x81";
const std::string kNfcE = "\xC3\xA9";

// Keeps the order of the entries, so comparing the returned list also checks the order of the
// walk.
std::vector<std::string> paths_of(const ScanResult& result) {
    std::vector<std::string> paths;
    for (const auto& entry : result.entries) paths.push_back(entry.rel_path);
    return paths;
}

TEST(IsIgnoredName, Table) {
    // An ending counts only at the very end and after a non-empty stem: "c.Tmp" is ignored, while
    // ".tmp", "tmp" and "x.tmp.txt" are kept. Letter case does not matter for whole names or
    // endings.
    const struct {
        std::string name;
        bool ignored;
    } cases[] = {
        {"Desktop.ini", true},
        {".DS_Store", true},
        {"THUMBS.DB", true},
        {"a.crdownload", true},
        {"b.PART", true},
        {"c.Tmp", true},
        {"DES\u212ATOP.INI", true},   // KELVIN SIGN lowercases to 'k'
        {"DESKTOP.\u0130NI", false},  // full lowercase gives "i\u0307", not "i"
        {".tmp", false},
        {"tmp", false},
        {"x.tmp.txt", false},
        {"name.", false},
        {".zavik-tmp", false},  // left out by the scan by its exact bytes instead
    };
    for (const auto& c : cases) EXPECT_EQ(is_ignored_name(c.name), c.ignored) << c.name;
}

TEST(SystemTimeToNs, Table) {
    EXPECT_EQ(system_time_to_ns(0, 0), 0);
    // One second and 5 ns make 1 * 1,000,000,000 + 5.
    EXPECT_EQ(system_time_to_ns(1, 5), 1'000'000'005);
    // Negative seconds, and nanoseconds outside 0 to 999,999,999, give 0 instead of a carried or
    // negative time.
    EXPECT_EQ(system_time_to_ns(-1, 0), 0);
    EXPECT_EQ(system_time_to_ns(1, 1'000'000'000), 0);
    EXPECT_EQ(system_time_to_ns(1, -1), 0);
    // Beyond 64 bits of nanoseconds.
    EXPECT_EQ(system_time_to_ns(INT64_MAX, 999'999'999),
              static_cast<UnixNanos>(INT64_MAX) * 1'000'000'000 + 999'999'999);
}

// Order is decided among the names in one folder, not on whole paths. Sorting whole paths would
// put "x.txt" before "x/y", because '.' (0x2E) is below '/' (0x2F); here "x" comes before "x.txt"
// and its content follows it at once. Capitals come first, as 'Z' (0x5A) is below 'a' (0x61).
TEST(Scan, PreOrderWithSiblingsInByteOrder) {
    TempDir tree;
    tree.write("B", "bb");
    tree.write("a");
    tree.write("Z");
    tree.write("x/y");
    tree.write("x.txt");
    const auto result = scan_local_tree(tree.path());
    EXPECT_THAT(paths_of(result), ElementsAre("B", "Z", "a", "x", "x/y", "x.txt"));
    EXPECT_THAT(result.skipped, IsEmpty());
    EXPECT_THAT(result.incomplete, IsEmpty());

    // The expected identity and time are read from the disk itself, since device, inode and time
    // differ on each run.
    struct stat file {};
    ASSERT_EQ(::lstat((tree / "B").c_str(), &file), 0);
    const ScanEntry& b = result.entries[0];
    EXPECT_EQ(b.kind, NodeKind::File);
    EXPECT_EQ(b.size, 2u);
    // The identity is the device and inode numbers in decimal, joined by a colon.
    EXPECT_EQ(b.file_id, std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino));
    EXPECT_EQ(b.mtime_ns, system_time_to_ns(file.st_mtim.tv_sec, file.st_mtim.tv_nsec));
    const ScanEntry& x = result.entries[3];
    EXPECT_EQ(x.kind, NodeKind::Folder);
    // Folders report size 0, whatever size the file system gives for the directory itself.
    EXPECT_EQ(x.size, 0u);
    EXPECT_FALSE(x.file_id.empty());
}

// The temporary folder is matched by exact bytes and at any depth shown here: both ".zavik-tmp"
// folders vanish with their content, while ".Zavik-tmp" and ".zavik" are scanned like other
// folders.
TEST(Scan, IgnoredNamesAndTheTemporaryFolderAreLeftOutSilently) {
    TempDir tree;
    for (const char* name :
         {"Desktop.ini", "b.PART", ".zavik-tmp/1.tmp", "d/.zavik-tmp/x", "d/thumbs.db", "d/keep",
          ".Zavik-tmp/y", ".zavik/trash/old", "DES\u212ATOP.INI", "DESKTOP.\u0130NI"}) {
        tree.write(name);
    }
    const auto result = scan_local_tree(tree.path());
    EXPECT_THAT(paths_of(result),
                ElementsAre(".Zavik-tmp", ".Zavik-tmp/y", ".zavik", ".zavik/trash",
                            ".zavik/trash/old", "DESKTOP.\u0130NI", "d", "d/keep"));
    // An ignored name appears in neither list, so it does not make its folder count as partly
    // read.
    EXPECT_THAT(result.skipped, IsEmpty());
    EXPECT_THAT(result.incomplete, IsEmpty());
}

// Links, pipes and names holding a backslash get no entry, but their paths are reported, so a
// missing entry here is not proof that nothing is on disk.
TEST(Scan, WhatIsNotTakenInIsListedAsIncomplete) {
    TempDir temp;
    const auto root = temp.mkdir("root");
    temp.write("outside/secret");
    temp.write("root/file");
    std::filesystem::create_symlink(root / "file", root / "link-to-file");
    std::filesystem::create_directory_symlink(temp / "outside", root / "link-to-outside");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    // The name holds one real backslash, which is an ordinary byte in a POSIX file name. The
    // folder is left out as a whole: "inner" appears in no list.
    temp.write("root/back\\slash/inner");

    const auto result = scan_local_tree(root);
    EXPECT_THAT(paths_of(result), ElementsAre("file"));
    const std::vector<std::string> left_out = {"back\\slash", "link-to-file", "link-to-outside",
                                               "pipe"};
    EXPECT_EQ(result.skipped, left_out);
    EXPECT_EQ(result.incomplete, left_out);
}

TEST(Scan, DecomposedNamesAreRecordedComposedAndReachedThroughTheirDiskNames) {
    TempDir tree;
    tree.write("caf" + kNfdE + "/menu" + kNfdE + ".txt");
    const auto result = scan_local_tree(tree.path());
    ASSERT_THAT(paths_of(result),
                ElementsAre("caf" + kNfcE, "caf" + kNfcE + "/menu" + kNfcE + ".txt"));
    // Entries carry the composed path, and disk_path_of gives back the bytes on disk. Each part of
    // the path must be mapped, the folder as well as the file name.
    EXPECT_EQ(result.disk_path_of(result.entries[0]), "caf" + kNfdE);
    EXPECT_EQ(result.disk_path_of(result.entries[1]), "caf" + kNfdE + "/menu" + kNfdE + ".txt");
    // On a file system that compares names byte by byte, the composed path would not find this
    // file, so opening must go through the disk path.
    EXPECT_TRUE(hash_file(tree.path() / result.disk_path_of(result.entries[1])).has_value());
}

// Both names would be recorded under one path, and neither is preferred, even though one is a
// folder and the other a file. The folder is not entered, so its "a" is missing too. The path is
// listed in skipped once per name on disk, but in incomplete only once.
TEST(Scan, NamesWithOneNfcFormAreBothSkippedAsIncomplete) {
    TempDir tree;
    tree.write(kNfcE + "/a");
    tree.write(kNfdE);
    tree.write("z");
    const auto result = scan_local_tree(tree.path());
    EXPECT_THAT(paths_of(result), ElementsAre("z"));
    EXPECT_THAT(result.skipped, ElementsAre(kNfcE, kNfcE));
    EXPECT_THAT(result.incomplete, ElementsAre(kNfcE));
}

// The bytes 0xFF and 0xFE cannot occur in UTF-8, so a placeholder stands in for the name after the
// parent's path and a slash. The root's path is empty, which leaves the leading slash in the first
// one. The parent folder "d" keeps its entry.
TEST(Scan, NonUtf8NameIsSkipped) {
    TempDir tree;
    tree.write("bad\xff");
    tree.write("d/bad\xfe");
    const auto result = scan_local_tree(tree.path());
    EXPECT_THAT(paths_of(result), ElementsAre("d"));
    EXPECT_THAT(result.skipped, ElementsAre("/<non-utf8 name>", "d/<non-utf8 name>"));
}

TEST(Scan, TimeBeforeTheEpochIsZero) {
    TempDir tree;
    const auto file = tree.write("old");
    // The two values are access and modification time, both one day before 1970.
    const timespec times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(scan_local_tree(tree.path()).entries.at(0).mtime_ns, 0);
}

TEST(Scan, MissingRootIsWhollyIncomplete) {
    TempDir tree;
    const auto result = scan_local_tree(tree / "missing");
    EXPECT_THAT(result.entries, IsEmpty());
    EXPECT_THAT(result.skipped, IsEmpty());
    // The empty string is the root's own relative path, so this marks the whole tree as unknown
    // rather than as empty. Without it, a missing root would look like a folder whose files are
    // gone.
    EXPECT_THAT(result.incomplete, ElementsAre(""));
}

TEST(Scan, UnreadableRootIsSkippedAndIncomplete) {
    TempDir tree;
    tree.write("a");
    FailingFileSystem files;
    files.unlistable.insert(tree.path());
    const auto result = scan_local_tree(tree.path(), files);
    EXPECT_THAT(result.entries, IsEmpty());
    // The root has no name of its own to report, so skipped shows a marker while incomplete keeps
    // the empty path.
    EXPECT_THAT(result.skipped, ElementsAre("<root>"));
    EXPECT_THAT(result.incomplete, ElementsAre(""));
}

// A folder whose status was read keeps its entry even when it cannot be opened or listed. An entry
// whose status fails has no known kind and gets none. A partial listing still yields the children
// it returned, so "b/partial" is incomplete but not skipped.
TEST(Scan, FailedFileCallsMarkOnlyTheirOwnPathsIncomplete) {
    TempDir tree;
    for (const char* name :
         {"a/unlisted/x", "b/partial/y", "c/unstatable", "d/unopenable/z", "e/fine"}) {
        tree.write(name);
    }
    // The sets hold full paths, not paths relative to the root. Fill them before the scan starts:
    // they have no lock, and the walk may read them from several threads.
    FailingFileSystem files;
    files.unlistable.insert(tree / "a/unlisted");
    files.partly_listable.insert(tree / "b/partial");
    files.unstatable.insert(tree / "c/unstatable");
    files.unopenable.insert(tree / "d/unopenable");

    const auto result = scan_local_tree(tree.path(), files);
    EXPECT_THAT(paths_of(result), ElementsAre("a", "a/unlisted", "b", "b/partial", "b/partial/y",
                                              "c", "d", "d/unopenable", "e", "e/fine"));
    EXPECT_THAT(result.skipped, ElementsAre("a/unlisted", "c/unstatable", "d/unopenable"));
    EXPECT_THAT(result.incomplete,
                ElementsAre("a/unlisted", "b/partial", "c/unstatable", "d/unopenable"));
}

// The root's folders are walked side by side; the results still come in the order of one walk,
// the root's own failures among them where they were met.
TEST(Scan, FoldersWalkedSideBySideGiveTheResultsOfOneWalk) {
    TempDir tree;
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        // Zero padding makes the creation order equal the byte order, so the expected paths need
        // no sorting.
        const std::string folder = (i < 10 ? "f0" : "f") + std::to_string(i);
        tree.write(folder + "/file");
        tree.write(folder + "/sub/deep");
        paths.push_back(folder);
        // The two folders still have their own entries, added above; only what lies below them is
        // missing.
        if (i == 10 || i == 20) continue;  // not entered, below
        for (const char* below : {"/file", "/sub", "/sub/deep"}) paths.push_back(folder + below);
    }
    // Sorts between "f05" and "f06", so a failure met in the root itself must land before those
    // met inside "f10" and "f20".
    std::filesystem::create_symlink(tree / "f05", tree / "f05-link");
    FailingFileSystem files;
    files.unopenable.insert(tree / "f10");
    files.unlistable.insert(tree / "f20");
    files.partly_listable.insert(tree / "f30");

    const auto result = scan_local_tree(tree.path(), files);
    EXPECT_EQ(paths_of(result), paths);
    EXPECT_THAT(result.skipped, ElementsAre("f05-link", "f10", "f20"));
    EXPECT_THAT(result.incomplete, ElementsAre("f05-link", "f10", "f20", "f30"));
}

// Every folder is walked on its own, at any depth: a tree under a single top folder, with
// failures, a link and a decomposed name several levels down, gives the results of one
// sequential walk, built here alongside the tree.
TEST(Scan, ADeepTreeUnderOneFolderGivesTheResultsOfOneWalk) {
    TempDir tree;
    FailingFileSystem files;
    std::vector<std::string> paths{"top"};
    std::vector<std::string> skipped;
    std::vector<std::string> incomplete;
    // For paths that belong in both lists. A partly listed folder goes into incomplete alone and
    // is pushed there directly.
    const auto left_out = [&](const std::string& path) {
        skipped.push_back(path);
        incomplete.push_back(path);
    };
    for (int a = 0; a < 12; ++a) {
        const std::string folder = (a < 10 ? "top/a0" : "top/a") + std::to_string(a);
        paths.push_back(folder);
        if (a == 9) {
            files.partly_listable.insert(tree / folder);
            incomplete.push_back(folder);
        }
        for (int b = 0; b < 3; ++b) {
            const std::string sub = folder + "/b" + std::to_string(b);
            tree.write(sub + "/c/deep");
            tree.write(sub + "/file");
            paths.push_back(sub);
            if (a == 3 && b == 1) {
                files.unopenable.insert(tree / sub);
                left_out(sub);
                // The files below were written to disk, but an unopenable folder shows none of
                // them, so no more expected paths are added.
                continue;
            }
            // From here the expected paths follow byte order within the folder: "c" with its
            // content, then "file", then the link, which has no entry.
            paths.push_back(sub + "/c");
            if (a == 7 && b == 2) {
                files.unlistable.insert(tree / (sub + "/c"));
                left_out(sub + "/c");
            } else {
                paths.push_back(sub + "/c/deep");
            }
            paths.push_back(sub + "/file");
            if (a == 5 && b == 0) {
                std::filesystem::create_symlink(tree / (sub + "/file"), tree / (sub + "/link"));
                left_out(sub + "/link");
            }
        }
        if (a == 1) {  // sorts after the b folders on disk
            // The decomposed name starts with 'e' and the composed one with 0xC3; both sort after
            // 'b', so the expected place is the same for either form.
            tree.write(folder + "/" + kNfdE + "/x");
            paths.push_back(folder + "/" + kNfcE);
            paths.push_back(folder + "/" + kNfcE + "/x");
        }
    }

    // Threads may finish folders in any order: every scan must give the same results.
    for (int run = 0; run < 3; ++run) {
        const auto result = scan_local_tree(tree.path(), files);
        // An ASSERT, because the index computed below from the expected paths is valid for the
        // entries only when both lists match.
        ASSERT_EQ(paths_of(result), paths);
        EXPECT_EQ(result.skipped, skipped);
        EXPECT_EQ(result.incomplete, incomplete);
        const auto decomposed = std::ranges::find(paths, "top/a01/" + kNfcE + "/x");
        EXPECT_EQ(result.disk_path_of(
                      result.entries[static_cast<std::size_t>(decomposed - paths.begin())]),
                  "top/a01/" + kNfdE + "/x");
        // Just two paths differ from their form on disk: the folder with the decomposed name, and
        // "x", whose own name is plain but whose parent's is not. Paths that are the same on disk
        // are not stored.
        EXPECT_EQ(result.disk_paths.size(), 2u);
    }
}

// The file layer as it looks when a folder is swapped for a link to elsewhere between the
// status call and the opening: the link is reported as the folder it replaced.
class SwappedFolderFileSystem final : public LocalFileSystem {
  public:
    [[nodiscard]] std::expected<OpenDirectory, std::string> open_root(
        const std::filesystem::path& root) const override {
        return real_.open_root(root);
    }
    [[nodiscard]] std::expected<OpenDirectory, std::string> open_folder(
        const OpenDirectory& parent, const std::string& name) const override {
        return real_.open_folder(parent, name);
    }
    [[nodiscard]] std::expected<DirectoryListing, std::string> list(
        const OpenDirectory& dir) const override {
        return real_.list(dir);
    }
    [[nodiscard]] std::expected<EntryStatus, std::string> status(
        const OpenDirectory& dir, const std::string& name) const override {
        auto status = real_.status(dir, name);
        // Only the type is changed. open_folder still meets the real link, so refusing it is left
        // to the opening and not to the status check.
        if (status && status->type == EntryStatus::Type::Symlink) {
            status->type = EntryStatus::Type::Directory;
        }
        return status;
    }
    [[nodiscard]] std::expected<std::string, std::string> hash(
        const OpenDirectory& root, const std::string& rel_path) const override {
        return real_.hash(root, rel_path);
    }

  private:
    RealLocalFileSystem real_;
};

// Because the status said folder, the entry exists, unlike a link recognised as such, which gets
// none. Opening then fails, so "outside/secret" does not appear and the path is both skipped and
// incomplete.
TEST(Scan, AFolderSwappedForALinkIsNotEnteredAndItsContentIsIncomplete) {
    TempDir temp;
    const auto root = temp.mkdir("root");
    temp.write("outside/secret");
    std::filesystem::create_directory_symlink(temp / "outside", root / "swapped");

    const auto result = scan_local_tree(root, SwappedFolderFileSystem{});
    EXPECT_THAT(paths_of(result), ElementsAre("swapped"));
    EXPECT_THAT(result.skipped, ElementsAre("swapped"));
    EXPECT_THAT(result.incomplete, ElementsAre("swapped"));
}

TEST(HashFile, HashesContentAndReportsErrors) {
    TempDir tree;
    EXPECT_EQ(hash_file(tree.write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_file(tree.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Large files are hashed by a second thread while the first reads; sizes around the point
    // where that starts, and one ending in a partial block.
    for (const std::size_t size :
         {(std::size_t{4} << 20) - 1, std::size_t{4} << 20, (std::size_t{5} << 20) + 12345}) {
        std::string content(size, '\0');
        // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two
        // blocks. Blocks hashed twice, dropped or in the wrong order would change the result.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 % 251);
        EXPECT_EQ(hash_file(tree.write("large", content)), common::sha256_hex(content)) << size;
    }

    const auto missing = hash_file(tree / "missing");
    ASSERT_FALSE(missing.has_value());
    // The error text is the system's message followed by the error number, and the test fixes its
    // exact form.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    std::filesystem::create_symlink(tree / "abc", tree / "link");
    EXPECT_FALSE(hash_file(tree / "link").has_value());  // never read through a link
    EXPECT_FALSE(hash_file(tree.path()).has_value());    // a folder has no content
}

TEST(HashFile, BelowTheRootNeverFollowsALink) {
    TempDir tree;
    const auto root = tree.mkdir("root");
    tree.write("root/a/b/f.txt", "abc");
    // Has the same content as the file inside the root, so following the link would give a valid,
    // equal hash. The checks below therefore look for an error, not for a different hash.
    tree.write("outside/f.txt", "abc");
    std::filesystem::create_directory_symlink(tree / "outside", root / "a/link");
    std::filesystem::create_symlink(root / "a/b/f.txt", root / "a/file-link");

    // Kept in a variable through the calls below, which use the descriptor number taken from it.
    const auto opened = RealLocalFileSystem().open_root(root);
    ASSERT_TRUE(opened);
    const int dir = opened->fd();
    EXPECT_EQ(hash_file_below(dir, "a/b/f.txt"), hash_file(root / "a/b/f.txt"));
    // A link in the middle of the path is refused as not being a directory, although its target is
    // one.
    EXPECT_EQ(hash_file_below(dir, "a/link/f.txt"),
              std::unexpected(std::string("Not a directory (os error 20)")));
    EXPECT_FALSE(hash_file_below(dir, "a/file-link").has_value());
    // ".." is refused even where the path would end inside the root.
    EXPECT_FALSE(hash_file_below(dir, "a/../a/b/f.txt").has_value());
}

// A file replaced by a pipe between the scan and the hash must not hold the round forever.
TEST(HashFile, PipeIsRefusedWithoutWaitingForAWriter) {
    TempDir tree;
    const auto pipe = tree / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Runs on its own thread so that a blocked open shows up as a timeout instead of hanging the
    // test.
    auto hashed = std::async(std::launch::async, [&] { return hash_file(pipe); });
    if (hashed.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        // Lets the blocked open finish so that the test can end.
        ::close(::open(pipe.c_str(), O_WRONLY));
        // FAIL returns from the test, and the destructor of a future from std::async waits for its
        // thread. The pipe must therefore have been opened for writing first, or leaving here
        // would block for good.
        FAIL() << "hash_file waited for a writer of a pipe";
    }
    EXPECT_FALSE(hashed.get().has_value());
}

}  // namespace
}  // namespace tirva::sync
