/*
 * Builds views of the server's items with build_remote_view, mostly against a local drive server,
 * and checks the tree, ETags, cursor and left_out count that come back. Most tests first build a
 * view without a cursor, which reads the snapshot, then change the server and build a second view
 * from the first one's tree and cursor, so that the change feed is read instead. The second view
 * is laid over the base it is given, so tree and cursor must come from the same earlier view.
 * Failures come from an injected server fault or from an api whose paging stands still, and are
 * looked for as an ApiError inside the SyncError.
 */
#include "remote_view/remote_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/drive_fixture.hpp"
#include "support/forwarding_drive_api.hpp"
#include "tirva/common/crypto.hpp"

namespace tirva::sync {
namespace {

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// The names in a view, each with its parent's name ("" at the root).
std::vector<std::string> layout(const ItemTree& tree) {
    std::vector<std::string> result;
    for (const TreeNode& node : tree) {
        // Just one level of parent is looked up: a file at A/B/c.txt would read "B/c.txt". A
        // parent id the tree does not hold gives the bare name, as at the root.
        const auto* parent = node.parent ? item_tree_get(tree, *node.parent) : nullptr;
        result.push_back((parent != nullptr ? parent->name + "/" : std::string()) + node.name);
    }
    return result;
}

class RemoteViewTest : public testing::DriveFixture {
  protected:
    // Two items a page make a snapshot of more than two items span pages, so the tests that read
    // one also cover joining the pages.
    RemoteViewTest() : DriveFixture(fakedrive::DriveOptions{.snapshot_page_size = 2}) {}

    // Looks the item up by its path on the server now, and dereferences the result unchecked. Take
    // an id before a test removes or renames the item.
    std::string id_at(const std::string& path) { return drive().node_at(path)->id; }

    [[nodiscard]] std::expected<RemoteView, SyncError> view(const ItemTree& base,
                                                            std::optional<std::string> cursor,
                                                            const Etags& base_etags = {}) {
        // Tree and ETags are copied into new shared pointers, so a result from here never shares
        // memory with the caller's base. A test of that sharing has to call build_remote_view
        // itself.
        return build_remote_view(*client, std::make_shared<const ItemTree>(base),
                                 std::make_shared<const Etags>(base_etags), cursor);
    }
};

TEST(StoredCursor, ParsesUnsignedDecimalOrGivesZero) {
    // One leading plus and leading zeros are accepted; other text that is not wholly digits gives
    // 0. The largest value that fits is 2^64 - 1, and one more gives 0 instead of wrapping or
    // stopping at the maximum.
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"42", 42},
        {"+42", 42},
        {"042", 42},
        {"18446744073709551615", UINT64_MAX},
        {"-1", 0},
        {"4x", 0},
        {"", 0},
        {"+", 0},
        {"++4", 0},
        {" 4", 0},
        {"18446744073709551616", 0}};
    for (const auto& [text, expected] : cases) {
        // The quotes make the empty text and the one with a leading blank visible in a failure
        // message.
        EXPECT_EQ(parse_stored_cursor(text), expected) << '"' << text << '"';
    }
}

TEST_F(RemoteViewTest, SnapshotPagesLeaveOutUnsyncableNamesWithTheirSubtree) {
    ASSERT_TRUE(drive().write_file("Docs/a.txt", "a"));
    ASSERT_TRUE(drive().write_file("Docs/b.txt", "bb"));
    ASSERT_TRUE(drive().write_file("x.tmp", "temp"));
    ASSERT_TRUE(drive().write_file(".zavik-tmp/inner.txt", "mine"));
    ASSERT_TRUE(drive().write_file("Thumbs.db", "clutter"));
    // With the folders this makes nine items, so leaving some out has to work across page borders.
    ASSERT_TRUE(drive().write_file("odd\\name/c.txt", "c"));

    auto remote = view({}, std::nullopt);
    ASSERT_TRUE(remote) << remote.error().message();
    // inner.txt and c.txt have names that could be synced; they are missing because the folder
    // above them is left out.
    EXPECT_THAT(layout(*remote->tree), UnorderedElementsAre("Docs", "Docs/a.txt", "Docs/b.txt"));
    EXPECT_EQ(remote->tree->at(id_at("Docs/b.txt")).content,
              (NodeContent{.hash = common::sha256_hex("bb"), .size = 2}));
    EXPECT_EQ(remote->cursor, drive().latest_cursor());
    EXPECT_EQ(remote->etags->size(), drive().tree().size());  // every item's ETag, left out or not
    // Names left out over an empty base are not counted. The rename test below, whose base already
    // holds the items, gets 2.
    EXPECT_EQ(remote->left_out, 0u);
}

TEST_F(RemoteViewTest, FeedAppliesChangesOnTopOfTheBase) {
    ASSERT_TRUE(drive().write_file("Docs/a.txt", "a"));
    ASSERT_TRUE(drive().write_file("old.txt", "o"));
    ASSERT_TRUE(drive().write_file("gone.txt", "g"));
    ASSERT_TRUE(drive().write_file("kept.txt", "k"));
    auto base = view({}, std::nullopt);
    ASSERT_TRUE(base);
    const auto cursor = std::to_string(base->cursor);
    // Both ids are taken while the paths still exist; after the removal there is no item at
    // gone.txt to ask.
    const auto gone = id_at("gone.txt");
    const auto kept = id_at("kept.txt");

    ASSERT_TRUE(drive().rename_at("Docs/a.txt", "renamed.txt"));
    ASSERT_TRUE(drive().move_at("old.txt", "Docs"));
    ASSERT_TRUE(drive().remove_at("gone.txt"));
    ASSERT_TRUE(drive().write_file("Docs/new.txt", "n"));

    // The plus sign checks that a cursor stored in that spelling still selects the feed at the
    // same position: "+12" has to work as 12.
    auto remote = view(*base->tree, "+" + cursor, *base->etags);
    ASSERT_TRUE(remote) << remote.error().message();
    // Docs/a.txt keeps its parent and changes its name, old.txt keeps its name and changes its
    // parent, gone.txt drops out, and kept.txt comes from the base alone.
    EXPECT_THAT(layout(*remote->tree),
                UnorderedElementsAre("Docs", "Docs/renamed.txt", "Docs/old.txt", "Docs/new.txt",
                                     "kept.txt"));
    EXPECT_EQ(remote->cursor, drive().latest_cursor());
    // Changed items carry the feed's ETag, untouched ones the base's; a deleted one has none.
    EXPECT_EQ(remote->etags->at(id_at("Docs/old.txt")), drive().node_at("Docs/old.txt")->etag);
    EXPECT_EQ(remote->etags->at(kept), base->etags->at(kept));
    EXPECT_FALSE(remote->etags->contains(gone));
}

TEST_F(RemoteViewTest, AnEmptyFeedSharesTheBaseAndAChangeLeavesTheBaseAlone) {
    ASSERT_TRUE(drive().write_file("a.txt", "a"));
    auto first = view({}, std::nullopt);
    ASSERT_TRUE(first);
    const auto base = first->tree;
    const auto base_etags = first->etags;
    const auto cursor = std::to_string(first->cursor);

    // Called directly, because view() would hand over copies and the pointer comparison below
    // could not hold.
    auto unchanged = build_remote_view(*client, base, base_etags, cursor);
    ASSERT_TRUE(unchanged) << unchanged.error().message();
    EXPECT_EQ(unchanged->tree, base);  // the same tree and ETags, not copies
    EXPECT_EQ(unchanged->etags, base_etags);
    EXPECT_EQ(unchanged->cursor, drive().latest_cursor());
    EXPECT_EQ(unchanged->left_out, 0u);

    // Deep copies, taken before the next build. Comparing through the shared pointers alone would
    // compare the base with itself and miss a change made in place.
    const ItemTree tree_before = *base;
    const Etags etags_before = *base_etags;
    ASSERT_TRUE(drive().write_file("b.txt", "b"));
    ASSERT_TRUE(drive().write_file("a.txt", "changed"));
    auto changed = build_remote_view(*client, base, base_etags, cursor);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_THAT(layout(*changed->tree), UnorderedElementsAre("a.txt", "b.txt"));
    // The new view carries the edited file's new ETag while the base keeps the old one, so the two
    // must not share a changed map.
    EXPECT_NE(changed->etags->at(id_at("a.txt")), etags_before.at(id_at("a.txt")));
    EXPECT_EQ(*base, tree_before);
    EXPECT_EQ(*base_etags, etags_before);
}

TEST_F(RemoteViewTest, AServerRenameToAnUnsyncableNameKeepsTheBaseNode) {
    ASSERT_TRUE(drive().write_file("Docs/a.txt", "a"));
    ASSERT_TRUE(drive().write_file("b.txt", "b"));
    auto base = view({}, std::nullopt);
    ASSERT_TRUE(base);
    const auto docs = id_at("Docs");
    const auto b = id_at("b.txt");

    ASSERT_TRUE(
        drive().rename_at("Docs", "Docs.tmp"));  // the folder and its file leave the local side
    ASSERT_TRUE(drive().rename_at("b.txt", "b\\c"));  // a name no local file can have
    ASSERT_TRUE(drive().write_file("Docs.tmp/new.txt", "n"));

    // The same server state is read once through the feed and once through the snapshot; both ways
    // have to keep the base's nodes alike.
    for (const auto& cursor :
         {std::optional(std::to_string(base->cursor)), std::optional<std::string>()}) {
        auto remote = view(*base->tree, cursor);
        ASSERT_TRUE(remote) << remote.error().message();
        EXPECT_EQ(*remote->tree, *base->tree) << "cursor " << cursor.value_or("none");
        // Four items now lie at or below an unsyncable name: Docs, its a.txt, its new.txt and
        // b.txt. The count stays at the number of renames, so the contents of a folder do not add
        // to it.
        EXPECT_EQ(remote->left_out, 2u);
        EXPECT_EQ(remote->tree->at(docs).name, "Docs");
        EXPECT_EQ(remote->tree->at(b).name, "b.txt");
    }
}

TEST_F(RemoteViewTest, AnExpiredCursorFallsBackToTheSnapshot) {
    ASSERT_TRUE(drive().write_file("a.txt", "a"));
    auto base = view({}, std::nullopt);
    ASSERT_TRUE(base);
    ASSERT_TRUE(drive().write_file("b.txt", "b"));
    // From here the server no longer answers the feed at the base's cursor. The caller must see no
    // error: the view is built from the snapshot and brings a fresh cursor to store.
    drive().expire_cursors(std::nullopt);

    auto remote = view(*base->tree, std::to_string(base->cursor));
    ASSERT_TRUE(remote) << remote.error().message();
    EXPECT_THAT(layout(*remote->tree), UnorderedElementsAre("a.txt", "b.txt"));
    EXPECT_EQ(remote->cursor, drive().latest_cursor());
}

TEST_F(RemoteViewTest, AFeedFailureEndsThePhaseWithTheApiError) {
    server->faults().add({.operation = "get_changes", .status = 503});
    // The cursor is needed to reach the fault: without one the snapshot would be read and
    // get_changes never asked.
    auto remote = view({}, "1");
    ASSERT_FALSE(remote);
    const auto* error = std::get_if<api::ApiError>(&remote.error().value);
    ASSERT_NE(error, nullptr);
    // A 503 is a failure that may pass, so it must keep its Transient kind through the wrapping in
    // SyncError; paging that stands still is Terminal instead.
    EXPECT_EQ(error->kind(), api::ApiError::Kind::Transient);
}

// A server whose paging never moves on.
class StuckPagingApi final : public testing::ForwardingDriveApi {
  public:
    using ForwardingDriveApi::ForwardingDriveApi;
    [[nodiscard]] api::ApiResult<api::SnapshotPage> get_snapshot(
        const std::optional<std::string>&) override {
        // The first page names "same" as the next one and that page names it again, so following
        // the tokens would never end.
        return api::SnapshotPage{.items = {}, .next_page_token = "same", .cursor = 1};
    }
    [[nodiscard]] api::ApiResult<api::ChangesPage> get_changes(std::uint64_t,
                                                               std::uint32_t) override {
        // Claims more changes up to 9 but returns 7 as the next cursor, the position the test
        // starts from, so the first answer already makes no progress.
        return api::ChangesPage{.changes = {}, .next_cursor = 7, .has_more = true, .latest = 9};
    }
};

TEST_F(RemoteViewTest, PagingThatRepeatsACursorOrTokenStopsWithTerminal) {
    StuckPagingApi stuck(*client);
    // "7" takes the feed and no cursor takes the snapshot, so both loops are covered. A loop
    // without the repeat check would hang here instead of failing.
    for (const auto& cursor : {std::optional<std::string>("7"), std::optional<std::string>()}) {
        auto remote = build_remote_view(stuck, std::make_shared<const ItemTree>(),
                                        std::make_shared<const Etags>(), cursor);
        ASSERT_FALSE(remote);
        const auto* error = std::get_if<api::ApiError>(&remote.error().value);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), api::ApiError::Kind::Terminal) << error->message();
    }
}

}  // namespace
}  // namespace tirva::sync
