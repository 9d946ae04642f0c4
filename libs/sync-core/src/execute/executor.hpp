// Carries out one operation of a round's plan on the local folder, the server and the store, so
// that afterwards the three agree about the item; counts it in the round's summary. It never
// replaces a local file it does not know, never acts through a symbolic link below the root,
// and never deletes a local item outright (it goes to the trash).
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "changes_since_view.hpp"
#include "remote_view/etags.hpp"
#include "root/sync_root.hpp"
#include "root_files.hpp"
#include "round/reconcile_round.hpp"
#include "stable_storage.hpp"
#include "sync_error.hpp"
#include "tirva/api/drive_api.hpp"
#include "tirva/sync/engine_types.hpp"
#include "tirva/sync/execute/trash.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/plan_op.hpp"
#include "tirva/sync/store/store.hpp"
#include "tirva/sync/watch/watch_shared.hpp"

namespace tirva::sync {

// The moves of a plan that pass through a temporary name of ours: the operation that takes each
// such local item on from there (its last move, or its deletion), and the journal op recording
// where an item is meant to end while its move is under way.
struct MoveIntents {
    std::unordered_map<ItemId, const reconcile::PlanOp*> after_temporary;
    std::unordered_map<std::string, std::string> recorded;  // item id to op id
};

// Everything the operations of one round's plan work with. The trees, the rows and the ETag
// map are the round's; the three path maps start from the stored rows and follow what the plan
// does.
struct ExecutionContext {
    api::DriveApi& client;
    Store& store;
    Trash& trash;
    // The sync root held for the pass: verified again before anything is deleted.
    const SyncRoot& root;
    RootFiles files;  // below root.dir()
    const ItemTree& base_tree;
    const ItemTree& local_tree;
    const ItemTree& remote_tree;
    const BaseRows& base_rows;  // as the round started: an upload expects their ETag
    const Etags& remote_etags;
    WatchShared& watch;
    std::string device_name;  // names the conflict copies of local files moved aside
    std::string date;         // "YYYY-MM-DD", the round's
    std::unordered_map<ItemId, std::string> path_by_id;
    std::unordered_map<std::string, ItemId> folder_id_by_path;
    std::unordered_map<ItemId, std::string> created_ids;  // plan id to the server's new id
    SyncSummary summary;
    bool needs_rerun = false;
    // A remote change was skipped and must be read again: the round keeps its cursor.
    bool keep_cursor = false;
    // The server's changes after `remote_tree` was read, asked before deleting on the server.
    ChangesSinceView server_changes;
    // Operations left out because they failed for a reason of their own item.
    std::vector<ItemFailure> item_failures{};
    MoveIntents intents;
    const StableStorage& stable_storage = system_stable_storage();
};

// Starts the context's path maps from the stored rows: every item's path, every folder's id. A
// row given again for an item (its refreshed path) replaces the earlier one.
void take_stored_paths(ExecutionContext& context, const BaseRows& rows);
void take_stored_paths(ExecutionContext& context, const std::vector<NodeRow>& rows);

// The server id of `id`: the one the server gave it in this plan, else the id itself.
std::string resolve_remote_id(const ExecutionContext& context, const ItemId& id);

// Carries out `op`. Conflicts the server reports and skipped items are counted and end the
// operation successfully; any other failure ends it with the error that stops the plan.
[[nodiscard]] std::expected<void, SyncError> execute_actions(ExecutionContext& context,
                                                             const reconcile::PlanOp& op);

// Carries out a plan's operations in order, as execute_actions does one by one, except that the
// files of consecutive downloads are received side by side (as many at once as the client
// carries), made durable together, and placed and recorded in groups. An operation that fails for a
// reason of its own item (a name too long, a permission refused) is left out and recorded in
// `item_failures`, with every later operation that acts on that item, what is below it, or the
// places it was to leave or take; the rest of the plan runs. It stops at any other failure, with
// every file placed before it recorded.
[[nodiscard]] std::expected<void, SyncError> execute_plan(ExecutionContext& context,
                                                          std::span<const reconcile::PlanOp> ops);

}  // namespace tirva::sync
