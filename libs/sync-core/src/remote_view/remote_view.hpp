// The remote phase of a reconcile round: what the server holds now, as an item tree with the
// ETag of every item and the change-feed position it reflects; from the feed replayed on top of
// the base when a cursor is stored, else (or when the cursor expired) from a full snapshot.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "remote_view/etags.hpp"
#include "sync_error.hpp"
#include "tirva/api/drive_api.hpp"
#include "tirva/sync/item_tree.hpp"

namespace tirva::sync {

inline constexpr std::uint32_t kChangesPageLimit = 500;

struct RemoteView {
    // What the server holds now. When the feed brought no change these are the base's own tree
    // and ETags, shared rather than copied.
    std::shared_ptr<const ItemTree> tree;
    std::shared_ptr<const Etags> etags;
    std::uint64_t cursor = 0;
    // Items the base knows whose server state was left out because the local side could not
    // hold their name (or one above them); they keep their base node and wait.
    std::uint64_t left_out = 0;
};

// The feed's answer at the stored cursor, fetched before the remote phase began.
struct FirstChanges {
    std::string stored_cursor;  // the cursor text it was asked with
    api::ApiResult<api::ChangesPage> answer;
};

// The node an upsert of the change feed describes, its name as received.
TreeNode tree_node_of(const api::ChangeDto& change);

// The stored cursor text as a number: unsigned decimal, a leading '+' allowed; anything else
// (empty, a sign alone, '-', another character, beyond 64 bits) gives 0.
std::uint64_t parse_stored_cursor(std::string_view text);

// Whether the local side can hold an item of this name: a valid name that the scan neither
// ignores nor keeps for itself.
bool is_syncable_name(std::string_view name);

// Every page of the snapshot. A page token met twice stops it with Terminal.
[[nodiscard]] std::expected<RemoteView, SyncError> fetch_snapshot(api::DriveApi& client);

// The remote phase. `base` is the tree of the stored rows, `base_etags` their ETags (the feed
// changes them, in a copy); `stored_cursor` the workspace's. `first` stands for the feed's first
// answer when it was asked with the same cursor text.
// Items whose name is not syncable are left out with their subtree; one the base knows keeps
// its base node. A feed page that repeats a cursor stops it with Terminal.
[[nodiscard]] std::expected<RemoteView, SyncError> build_remote_view(
    api::DriveApi& client, const std::shared_ptr<const ItemTree>& base,
    const std::shared_ptr<const Etags>& base_etags, const std::optional<std::string>& stored_cursor,
    std::optional<FirstChanges> first = std::nullopt);

}  // namespace tirva::sync
