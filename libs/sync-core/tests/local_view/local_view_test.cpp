#include "tirva/sync/local_view/local_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../scan/failing_file_system.hpp"
#include "../store/store_test_support.hpp"
#include "paths.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync {
namespace {

using ::testing::ElementsAre;
using testing::FailingFileSystem;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tirva::testing::TempDir;

constexpr std::string_view kDrive = "drive";

class LocalViewTest : public ::testing::Test {
  protected:
    TempDir temp;
    std::filesystem::path root = temp.mkdir("root");
    std::optional<Store> store = open();
    std::vector<NodeRow> rows;
    DirtyPaths dirty;
    FailingFileSystem files;

    std::optional<Store> open() {
        auto opened = open_store(temp / "sync.db");
        if (!opened) throw std::runtime_error(opened.error().message());
        return std::move(*opened);
    }

    std::filesystem::path write(const std::string& rel, const std::string& content) {
        return temp.write("root/" + rel, content);
    }

    // A row for the file or folder now at `rel`, as the last round would have recorded it.
    void record(const std::string& rel, const std::string& remote_id,
                std::optional<std::string> hash = std::nullopt) {
        for (const auto& entry : scan_local_tree(root).entries) {
            if (entry.rel_path != rel) continue;
            NodeRow row;
            row.workspace_id = kDrive;
            row.remote_id = remote_id;
            row.kind = entry.kind;
            row.name = file_name_of(rel);
            row.rel_path = rel;
            row.content_hash = std::move(hash);
            row.file_id = entry.file_id;
            row.local_size = static_cast<std::int64_t>(entry.size);
            row.local_mtime_ns = entry.mtime_ns;
            rows.push_back(std::move(row));
            return;
        }
        FAIL() << rel << " was not scanned";
    }

    OpenDirectory open_root() { return RealLocalFileSystem().open_root(root).value(); }

    LocalView build() {
        auto view = build_local_view(*store, kDrive, scan_local_tree(root), rows, dirty,
                                     open_root(), files);
        if (!view) throw std::runtime_error("local view failed");
        return std::move(*view);
    }

    const TreeNode& node_at(const LocalView& view, const std::string& rel) {
        return view.tree.at(view.ids_by_path.at(rel));
    }
};

TEST_F(LocalViewTest, RenamedFileKeepsItsIdAndStoredHash) {
    write("docs/a.txt", "content");
    record("docs", "srv-docs");
    record("docs/a.txt", "srv-a", "stored-hash");
    std::filesystem::rename(root / "docs/a.txt", root / "b.txt");
    files.unhashable.insert(root / "b.txt");  // proves the file is not read

    const auto view = build();
    EXPECT_EQ(view.ids_by_path.at("b.txt"), "srv-a");
    const auto& node = node_at(view, "b.txt");
    EXPECT_EQ(node.name, "b.txt");
    EXPECT_EQ(node.parent, std::nullopt);
    EXPECT_EQ(node.content, (NodeContent{"stored-hash", 7}));
    EXPECT_THAT(view.provisional, IsEmpty());
    EXPECT_THAT(view.unreadable, IsEmpty());
}

// An entry matched to a row takes the id of that row's node in the base tree, one block for
// both, and so do the ids and parents that copy it; a row whose node the tree lacks gets an id
// of its own.
TEST_F(LocalViewTest, MatchedEntriesShareTheBaseTreesIds) {
    write("docs/a.txt", "a");
    write("b.txt", "b");
    record("docs", "srv-docs");
    record("docs/a.txt", "srv-a");
    record("b.txt", "srv-b");
    write("docs/new.txt", "new");
    const ItemTree base{
        TreeNode{"srv-docs", "docs", std::nullopt, std::nullopt, NodeKind::Folder},
        TreeNode{"srv-a", "a.txt", ItemId("srv-docs"), NodeContent{"h", 1}, NodeKind::File}};
    const auto shares = [&](const ItemId& id, const char* base_id) {
        return id.view().data() == base.at(base_id).id.view().data();
    };

    const auto view = build_local_view(*store, kDrive, scan_local_tree(root), rows, dirty,
                                       open_root(), files, base);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->tree.size(), 4u);
    EXPECT_TRUE(shares(view->ids_by_path.at("docs"), "srv-docs"));
    EXPECT_TRUE(shares(view->ids_by_path.at("docs/a.txt"), "srv-a"));
    EXPECT_TRUE(shares(view->tree.at("srv-a").id, "srv-a"));
    EXPECT_TRUE(shares(*view->tree.at("srv-a").parent, "srv-docs"));
    EXPECT_TRUE(shares(*node_at(*view, "docs/new.txt").parent, "srv-docs"));
    EXPECT_TRUE(view->provisional.contains(view->ids_by_path.at("docs/new.txt")));
    EXPECT_EQ(view->ids_by_path.at("b.txt"), "srv-b");
}

// A matched entry whose name is the base node's takes that node's name, one block for both; a
// renamed one, or one whose name differs only in its Unicode form, keeps the name it has on disk.
TEST_F(LocalViewTest, MatchedEntriesShareTheBaseTreesNamesUnlessRenamed) {
    const std::string composed = "\xc3\xa9.txt";
    write("docs/a.txt", "a");
    write(composed, "e");
    record("docs", "srv-docs");
    record("docs/a.txt", "srv-a");
    record(composed, "srv-e");
    std::filesystem::rename(root / "docs/a.txt", root / "docs/b.txt");
    const ItemTree base{
        TreeNode{"srv-docs", "docs", std::nullopt, std::nullopt, NodeKind::Folder},
        TreeNode{"srv-a", "a.txt", ItemId("srv-docs"), NodeContent{"h", 1}, NodeKind::File},
        TreeNode{"srv-e", "e\xcc\x81.txt", std::nullopt, NodeContent{"h", 1}, NodeKind::File}};

    const auto view = build_local_view(*store, kDrive, scan_local_tree(root), rows, dirty,
                                       open_root(), files, base);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->tree.at("srv-docs").name.view().data(), base.at("srv-docs").name.view().data());
    EXPECT_EQ(view->tree.at("srv-a").name, "b.txt");
    EXPECT_EQ(view->tree.at("srv-e").name, composed);
}

// The file system hands a deleted file's identity to the next new file, so a file found under
// a synced file's identity at another path is that file moved only while it keeps the recorded
// size and time; otherwise it is a new item and the synced one is gone from the view.
TEST_F(LocalViewTest, FileUnderAKnownIdentityElsewhereIsTheMovedItemOnlyWhileUnchanged) {
    struct Case {
        const char* name;
        void (*differ)(NodeRow&);
        bool moved;
    };
    const Case cases[] = {
        {"size and time as recorded", [](NodeRow&) {}, true},
        {"another size", [](NodeRow& row) { *row.local_size += 1; }, false},
        {"another time", [](NodeRow& row) { *row.local_mtime_ns += 1; }, false},
        {"no recorded size or time",
         [](NodeRow& row) { row.local_size.reset(), row.local_mtime_ns.reset(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rows.clear();
        write("a.txt", "content");
        record("a.txt", "srv-a", "stored-hash");
        c.differ(rows.back());
        std::filesystem::rename(root / "a.txt", root / "b.txt");

        const auto view = build();
        const ItemId id = view.ids_by_path.at("b.txt");
        EXPECT_EQ(id == "srv-a", c.moved);
        EXPECT_EQ(view.provisional.contains(id), !c.moved);
        EXPECT_EQ(view.tree.contains("srv-a"), c.moved);
        EXPECT_EQ(node_at(view, "b.txt").content->hash,
                  c.moved ? "stored-hash" : common::sha256_hex("content"));
        std::filesystem::remove(root / "b.txt");
    }
}

// A folder's time changes with its contents; its identity alone makes it the moved folder.
TEST_F(LocalViewTest, FolderMovedAndFilledKeepsItsId) {
    temp.mkdir("root/docs");
    record("docs", "srv-docs");
    std::filesystem::rename(root / "docs", root / "papers");
    write("papers/new.txt", "new");
    rows.back().local_mtime_ns = 1;  // whatever was recorded, it is not the time now

    const auto view = build();
    EXPECT_EQ(view.ids_by_path.at("papers"), "srv-docs");
    EXPECT_EQ(node_at(view, "papers/new.txt").parent, "srv-docs");
}

// A folder's children move with it, so a folder made at a renamed folder's old path is a new
// item; what is made inside it is new too, not a child of the renamed folder.
TEST_F(LocalViewTest, FolderRenamedWithANewFolderAtTheOldPathKeepsItsId) {
    write("docs/a.txt", "a");
    record("docs", "srv-docs");
    record("docs/a.txt", "srv-a", common::sha256_hex("a"));
    std::filesystem::rename(root / "docs", root / "papers");
    write("docs/papers/c.txt", "c");

    const auto view = build();
    EXPECT_EQ(view.ids_by_path.at("papers"), "srv-docs");
    EXPECT_EQ(node_at(view, "papers/a.txt").parent, "srv-docs");
    const ItemId made = view.ids_by_path.at("docs");
    EXPECT_TRUE(view.provisional.contains(made));
    EXPECT_EQ(node_at(view, "docs/papers").parent, made);
    EXPECT_EQ(view.tree.size(), 5u);
}

TEST_F(LocalViewTest, RenameWithANewFileAtTheOldPath) {
    write("a.txt", "old");
    record("a.txt", "srv-a", common::sha256_hex("old"));
    std::filesystem::rename(root / "a.txt", root / "b.txt");
    write("a.txt", "new");

    const auto view = build();
    EXPECT_EQ(view.ids_by_path.at("a.txt"), "srv-a");
    const ItemId renamed = view.ids_by_path.at("b.txt");
    EXPECT_NE(renamed, "srv-a");
    EXPECT_TRUE(view.provisional.contains(renamed));
    EXPECT_EQ(node_at(view, "a.txt").content->hash, common::sha256_hex("new"));
}

TEST_F(LocalViewTest, ReplacedInodeKeepsItsIdByPathAndIsHashedAgain) {
    write("a.txt", "first");
    record("a.txt", "srv-a", common::sha256_hex("first"));
    write("replacement", "second version");
    std::filesystem::rename(root / "replacement", root / "a.txt");

    const auto view = build();
    EXPECT_EQ(view.ids_by_path.at("a.txt"), "srv-a");
    EXPECT_EQ(node_at(view, "a.txt").content,
              (NodeContent{common::sha256_hex("second version"), 14}));
}

TEST_F(LocalViewTest, ReportedPathIsHashedEvenWhenSizeAndTimeMatch) {
    write("a.txt", "content");
    record("a.txt", "srv-a", "stale-hash");
    EXPECT_EQ(node_at(build(), "a.txt").content->hash, "stale-hash");

    dirty.insert("a.txt");
    EXPECT_EQ(node_at(build(), "a.txt").content->hash, common::sha256_hex("content"));
}

TEST_F(LocalViewTest, ProvisionalIdsSurviveARestartAndNestUnderTheirFolder) {
    write("new/file.txt", "x");
    const auto first = build();
    const ItemId folder = first.ids_by_path.at("new");
    const ItemId file = first.ids_by_path.at("new/file.txt");
    EXPECT_TRUE(first.provisional.contains(folder));
    EXPECT_TRUE(first.provisional.contains(file));
    EXPECT_EQ(node_at(first, "new/file.txt").parent, folder);
    EXPECT_EQ(node_at(first, "new").content, std::nullopt);
    EXPECT_THAT(folder.str(),
                ::testing::MatchesRegex(
                    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));

    store.reset();
    store = open();
    const auto second = build();
    EXPECT_EQ(second.ids_by_path.at("new"), folder);
    EXPECT_EQ(second.ids_by_path.at("new/file.txt"), file);
}

TEST_F(LocalViewTest, FileIdentityMatchesOnlyARowOfTheSameKind) {
    // The file system reused a folder's inode number for an unrelated new file.
    write("file.txt", "x");
    record("file.txt", "srv-folder");
    rows.back().kind = NodeKind::Folder;
    rows.back().rel_path = "gone-folder";
    const auto view = build();
    EXPECT_TRUE(view.provisional.contains(view.ids_by_path.at("file.txt")));
}

TEST_F(LocalViewTest, HardLinksAreIdentifiedByPath) {
    write("a.txt", "shared");
    record("a.txt", "srv-a", common::sha256_hex("shared"));
    std::filesystem::create_hard_link(root / "a.txt", root / "link.txt");
    std::filesystem::remove(root / "a.txt");
    write("a.txt", "other");
    std::filesystem::create_hard_link(root / "link.txt", root / "second-link.txt");

    const auto view = build();
    EXPECT_EQ(view.ids_by_path.at("a.txt"), "srv-a");
    EXPECT_TRUE(view.provisional.contains(view.ids_by_path.at("link.txt")));
    EXPECT_TRUE(view.provisional.contains(view.ids_by_path.at("second-link.txt")));
}

TEST_F(LocalViewTest, FileThatCannotBeReadIsLeftOutAndListed) {
    write("a.txt", "a");
    write("b.txt", "b");
    files.unhashable.insert(root / "a.txt");
    const auto view = build();
    EXPECT_THAT(view.unreadable, ElementsAre("a.txt"));
    EXPECT_FALSE(view.ids_by_path.contains("a.txt"));
    EXPECT_EQ(view.tree.size(), 1u);
    EXPECT_EQ(node_at(view, "b.txt").content->hash, common::sha256_hex("b"));
}

// The renamed file keeps the synced item's id but cannot be read: the item is missing from the
// view, so its recorded path must count as unread too, or the round would delete it remotely.
TEST_F(LocalViewTest, RenamedFileThatCannotBeReadLeavesBothPathsUnread) {
    write("a.txt", "a");
    record("a.txt", "srv-a", common::sha256_hex("a"));
    std::filesystem::rename(root / "a.txt", root / "b.txt");
    dirty.insert("b.txt");  // reported by the watcher, so it must be read
    files.unhashable.insert(root / "b.txt");
    const auto view = build();
    EXPECT_THAT(view.unreadable, UnorderedElementsAre("b.txt", "a.txt"));
    EXPECT_FALSE(view.tree.contains("srv-a"));
}

// A folder swapped for a link between the scan and the hashes: the file is not read through it.
TEST_F(LocalViewTest, FileIsNotHashedThroughAFolderReplacedByALink) {
    write("docs/f.txt", "inside");
    const auto scan = scan_local_tree(root);
    temp.write("outside/f.txt", "outside");
    std::filesystem::remove_all(root / "docs");
    std::filesystem::create_directory_symlink(temp / "outside", root / "docs");

    const auto view = build_local_view(*store, kDrive, scan, rows, dirty, open_root(), files);
    ASSERT_TRUE(view.has_value());
    EXPECT_THAT(view->unreadable, ElementsAre("docs/f.txt"));
    EXPECT_FALSE(view->ids_by_path.contains("docs/f.txt"));
}

TEST_F(LocalViewTest, DecomposedNameIsHashedThroughItsDiskName) {
    write("caf\x65\xCC\x81.txt", "menu");
    const auto view = build();
    EXPECT_EQ(node_at(view, "caf\xC3\xA9.txt").content->hash, common::sha256_hex("menu"));
    EXPECT_THAT(view.unreadable, IsEmpty());
}

// Many files, read on several threads: each gets its own hash, and the unreadable ones are
// listed, wherever they fall among the threads' shares.
TEST_F(LocalViewTest, ManyNewFilesGetTheirOwnHashesAndTheUnreadableAreListed) {
    for (int i = 0; i < 200; ++i) write("d/" + std::to_string(i), std::to_string(i));
    files.unhashable = {root / "d/3", root / "d/150"};
    const auto view = build();
    EXPECT_THAT(view.unreadable, UnorderedElementsAre("d/3", "d/150"));
    EXPECT_EQ(view.tree.size(), 199u);  // the folder and 198 files
    for (int i = 0; i < 200; ++i) {
        if (i == 3 || i == 150) continue;
        const auto rel = "d/" + std::to_string(i);
        EXPECT_EQ(node_at(view, rel).content->hash, common::sha256_hex(std::to_string(i))) << rel;
    }
}

// The store fails while the files are being read: the phase stops with the store's error and
// keeps none of the new ids.
TEST_F(LocalViewTest, AStoreFailureWhileFilesAreReadStopsThePhaseAndStoresNoId) {
    for (int i = 0; i < 200; ++i) write("d/" + std::to_string(i), std::to_string(i));
    testing::RawDb raw(temp / "sync.db");
    raw.exec(
        "CREATE TRIGGER refuse_ids BEFORE INSERT ON local_pending "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");

    const auto view =
        build_local_view(*store, kDrive, scan_local_tree(root), rows, dirty, open_root(), files);
    ASSERT_FALSE(view.has_value());
    EXPECT_TRUE(std::holds_alternative<StoreError>(view.error()));
    EXPECT_EQ(raw.value("SELECT count(*) FROM local_pending"), "0");
}

}  // namespace
}  // namespace tirva::sync
