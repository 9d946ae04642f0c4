// Settling a local move that an earlier pass left at a temporary name: the file goes where it
// was meant to, else back, else aside under a conflict-copy name; never replacing anything.
#include "execute/interrupted_moves.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "root/sync_root.hpp"
#include "store/upload_op.hpp"
#include "support/drive_fixture.hpp"

namespace tirva::sync {
namespace {

using ::testing::IsEmpty;
using testing::read_file;

class InterruptedMovesTest : public testing::DriveFixture {
  protected:
    // Opened before any row is written, as a pass does.
    SyncRoot sync_root = open_sync_root(*store, root, false).value();
    ItemTree remote;
    WatchShared watch;

    NodeRow row(std::string id, NodeKind kind, std::string name, std::string rel_path,
                std::optional<std::string> parent) {
        return NodeRow{.workspace_id = std::string(kDriveWorkspace),
                       .remote_id = std::move(id),
                       .kind = kind,
                       .parent_remote_id = std::move(parent),
                       .name = std::move(name),
                       .rel_path = std::move(rel_path),
                       .content_hash = {},
                       .etag = "e",
                       .file_id = {},
                       .local_size = {},
                       .local_mtime_ns = {}};
    }

    // File F of folder P ("p") was on its way from "f.txt" to (`to_parent`, `to_name`) through
    // "__zavik_sync_tmp_1"; its row says it is at `rel_path`.
    void record_move_of_f(const std::string& rel_path, std::optional<std::string> to_parent,
                          std::string to_name) {
        ASSERT_TRUE(store->upsert_nodes({row("P", NodeKind::Folder, "p", "p", std::nullopt),
                                         row("F", NodeKind::File, "f.txt", rel_path, "P")}));
        ASSERT_TRUE(store->journal_op_enqueue(
            kDriveWorkspace, kMoveOpKind, "F",
            serialize_move_intent(MoveIntent{.side = MoveIntent::Side::Local,
                                             .temp_name = "__zavik_sync_tmp_1",
                                             .from_parent = "P",
                                             .from_name = "f.txt",
                                             .to_parent = std::move(to_parent),
                                             .to_name = std::move(to_name)})));
    }

    [[nodiscard]] std::expected<std::uint64_t, SyncError> settle() {
        const RootFiles files(sync_root.dir());
        return settle_interrupted_moves(InterruptedMoves{.client = *client,
                                                         .store = *store,
                                                         .files = files,
                                                         .remote_tree = remote,
                                                         .watch = watch,
                                                         .device_name = "laptop",
                                                         .date = "2026-12-17"},
                                        store->journal_pending_ops(kDriveWorkspace).value());
    }
};

TEST_F(InterruptedMovesTest, ALocalFileGoesWhereItWasMeantElseBackElseAside) {
    struct Case {
        const char* name;
        std::vector<std::string> occupied;  // names in p besides the file
        std::string ends_at;
    };
    const Case cases[] = {
        {"meant place free", {}, "p/g.txt"},
        {"meant place taken", {"g.txt"}, "p/f.txt"},
        {"both taken", {"g.txt", "f.txt"}, "p/f (copie en conflit de laptop 2026-12-17).txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root / "p");
        write_local("p/__zavik_sync_tmp_1", "mine");
        for (const auto& name : c.occupied) write_local("p/" + name, "in the way");
        record_move_of_f("p/__zavik_sync_tmp_1", "P", "g.txt");

        auto moved = settle();
        ASSERT_TRUE(moved) << moved.error().message();
        EXPECT_EQ(*moved, 1u);
        EXPECT_EQ(read_file(root / c.ends_at), "mine");
        EXPECT_FALSE(std::filesystem::exists(root / "p/__zavik_sync_tmp_1"));
        for (const auto& name : c.occupied) EXPECT_EQ(read_file(root / "p" / name), "in the way");
        EXPECT_EQ(store->get_node(kDriveWorkspace, "F").value()->rel_path, c.ends_at);
        EXPECT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), IsEmpty());
    }
}

// The item is no longer at its temporary name (the move had finished, or the file was moved or
// deleted meanwhile): nothing is touched and the intent goes.
TEST_F(InterruptedMovesTest, AnItemNoLongerAtItsTemporaryNameIsLeftAlone) {
    write_local("p/g.txt", "mine");
    record_move_of_f("p/g.txt", std::nullopt, "h.txt");
    auto moved = settle();
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, 0u);
    EXPECT_EQ(read_file(root / "p/g.txt"), "mine");
    EXPECT_FALSE(std::filesystem::exists(root / "h.txt"));
    EXPECT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), IsEmpty());
}

}  // namespace
}  // namespace tirva::sync
