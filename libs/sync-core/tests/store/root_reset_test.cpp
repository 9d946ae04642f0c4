/*
 * Checks the root identity recorded for a workspace, and the reset that removes the workspace's
 * nodes, provisional ids, ops and cursor while giving it a new identity. fill() sets up a
 * workspace with something in each of these places, and state() reads them back as one comparable
 * value. The tests take such a snapshot before the reset and compare it afterwards, both for the
 * workspace that was reset and for a neighbour.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store_test_support.hpp"

namespace tirva::sync::testing {
namespace {

// Everything the store knows of one workspace.
struct WorkspaceState {
    std::optional<WorkspaceRow> workspace;
    std::vector<NodeRow> nodes;
    // The provisional id of new.txt, the one path that fill() registers.
    std::optional<std::string> pending;
    std::vector<OpRow> ops;

    // Compares member by member, so a single check covers the whole workspace.
    bool operator==(const WorkspaceState&) const = default;
};

class RootReset : public StoreFixture {
  protected:
    void fill(const std::string& workspace_id) {
        ASSERT_TRUE(store.upsert_workspace(workspace_id, "Drive", "/home/u/" + workspace_id));
        ASSERT_TRUE(store.set_workspace_cursor(workspace_id, "cursor-" + workspace_id));
        // Given explicitly, as is the root identity below, so that the snapshots show whether a
        // reset leaves the selection alone.
        ASSERT_TRUE(store.set_workspace_selected(workspace_id, false));
        ASSERT_TRUE(store.set_workspace_root(workspace_id, {.file_id = "2049:77", .marker = "m1"}));
        ASSERT_TRUE(store.upsert_node(sample_node(workspace_id, "n1")));
        ASSERT_TRUE(store.upsert_node(sample_node(workspace_id, "n2")));
        ASSERT_TRUE(store.upsert_local_pending(workspace_id, "new.txt", "item-1"));
        auto op = store.journal_op_enqueue(workspace_id, "upload", "item-1", "{}");
        ASSERT_TRUE(op);
        // One op is in flight and the other stays pending, so a reset has to remove both kinds.
        ASSERT_TRUE(store.journal_op_mark_in_flight(workspace_id, *op));
        ASSERT_TRUE(store.journal_op_enqueue(workspace_id, "upload", "item-2", "{}"));
    }

    WorkspaceState state(const std::string& workspace_id) {
        WorkspaceState s{.workspace = store.get_workspace(workspace_id).value(),
                         .nodes = store.list_nodes(workspace_id).value(),
                         .pending = store.get_local_pending(workspace_id, "new.txt").value(),
                         .ops = store.journal_pending_ops(workspace_id).value()};
        // Sorted by id so that comparing two snapshots does not depend on the order of the
        // listing.
        std::ranges::sort(s.nodes, {}, &NodeRow::remote_id);
        return s;
    }
};

TEST_F(RootReset, RootIdentityIsRecordedAndKeptByTheRowsRefresh) {
    ASSERT_TRUE(store.upsert_workspace("drive", "Drive", "/r"));
    // Reads the row anew on each call, so every check sees what is stored at that moment.
    const auto recorded = [&] {
        const auto row = store.get_workspace("drive").value();
        return std::pair(row->root_file_id, row->root_marker);
    };
    EXPECT_EQ(recorded(), std::pair(std::optional<std::string>(), std::optional<std::string>()));
    ASSERT_TRUE(store.set_workspace_root("drive", {.file_id = "2049:131073", .marker = "m-1"}));
    // Writing the workspace row again with the same name and path must not clear the identity.
    ASSERT_TRUE(store.upsert_workspace("drive", "Drive", "/r"));
    EXPECT_EQ(recorded(), std::pair(std::optional<std::string>("2049:131073"),
                                    std::optional<std::string>("m-1")));
}

TEST_F(RootReset, RemovesExactlyThatWorkspacesSyncState) {
    fill("drive");
    fill("team");
    const WorkspaceState before = state("drive");
    const WorkspaceState other = state("team");
    ASSERT_EQ(before.nodes.size(), 2u);
    ASSERT_EQ(before.ops.size(), 2u);

    ASSERT_TRUE(store.reset_workspace_state("drive", {.file_id = "2050:2", .marker = "m2"}));

    // Built from the row as it was, so the name, path and selection must survive; only the cursor
    // is emptied and the two root fields replaced.
    WorkspaceRow kept = *before.workspace;
    kept.cursor = std::nullopt;
    kept.root_file_id = "2050:2";
    kept.root_marker = "m2";
    EXPECT_EQ(state("drive"),
              (WorkspaceState{.workspace = kept, .nodes = {}, .pending = std::nullopt, .ops = {}}));
    EXPECT_EQ(state("team"), other);
}

TEST_F(RootReset, AFailureLeavesTheWorkspaceUntouched) {
    fill("drive");
    const WorkspaceState before = state("drive");
    RawDb raw(file);
    // Makes the deletion of ops fail. The snapshot taken before must still match in full, so
    // changes the reset made to other tables have to be rolled back as well.
    raw.exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON ops "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");

    auto reset = store.reset_workspace_state("drive", {.file_id = "2050:2", .marker = "m2"});
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().message(), "sqlite error: refused by test");
    EXPECT_EQ(state("drive"), before);
}

TEST_F(RootReset, UnknownWorkspaceIsNoError) {
    fill("team");
    const WorkspaceState other = state("team");
    // Resetting a workspace that does not exist succeeds but creates no row for it, even though a
    // root identity was passed.
    ASSERT_TRUE(store.reset_workspace_state("drive", {.file_id = "2050:2", .marker = "m2"}));
    EXPECT_EQ(store.get_workspace("drive").value(), std::nullopt);
    EXPECT_EQ(state("team"), other);
}

}  // namespace
}  // namespace tirva::sync::testing
