#include "round/reconcile_round.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "../execute/executor.hpp"
#include "../execute/interrupted_moves.hpp"
#include "../into_sync_error.hpp"
#include "nothing_to_do.hpp"
#include "paths.hpp"
#include "reconcile/conflict_copy.hpp"
#include "remote_view/remote_view.hpp"
#include "same_content.hpp"
#include "tirva/common/try.hpp"
#include "tirva/sync/local_view/local_view.hpp"
#include "tirva/sync/reconcile/plan_builder.hpp"
#include "tirva/sync/reconcile/resolution.hpp"
#include "tirva/sync/scan/scan.hpp"

namespace tirva::sync {
namespace {

using namespace reconcile;

// Frees what `value` holds, its storage included.
template <typename Value>
void release_storage(Value& value) {
    value = Value{};
}

// The row's node under the ids given, which may be shared with other nodes.
TreeNode base_node_of(const BaseRows& rows, BaseRows::Index row, ItemId id,
                      std::optional<ItemId> parent) {
    TreeNode node{.id = std::move(id),
                  .name = NodeName(rows.name(row)),
                  .parent = std::move(parent),
                  .content = std::nullopt,
                  .kind = rows.kind(row)};
    if (node.kind == NodeKind::File) {
        node.content = NodeContent{.hash = rows.content_hash(row),
                                   .size = static_cast<std::uint64_t>(std::max<std::int64_t>(
                                       rows.local_size(row).value_or(0), 0))};
    }
    return node;
}

ItemTree base_tree_of(const BaseRows& rows) {
    std::vector<ItemId> ids;
    ids.reserve(rows.size());
    for (BaseRows::Index row = 0; row < rows.size(); ++row) ids.emplace_back(rows.remote_id(row));
    ItemTree tree;
    tree.reserve(rows.size());
    for (BaseRows::Index row = 0; row < rows.size(); ++row) {
        // A node's parent shares its parent row's id.
        std::optional<ItemId> parent;
        if (const auto parent_text = rows.parent_remote_id(row)) {
            const auto parent_row = rows.find(*parent_text);
            parent = parent_row ? ids[*parent_row] : ItemId(*parent_text);
        }
        item_tree_insert(tree, base_node_of(rows, row, ids[row], std::move(parent)));
    }
    return tree;
}

// Records the items new on both sides that are one item: their rows, and their provisional ids
// retired with any journal op of them, all in one batch.
[[nodiscard]] std::expected<void, SyncError> record_same_items(Store& store,
                                                               const SameItems& same) {
    if (same.rows.empty()) return {};
    return into_sync(store.batch([&](StoreBatch& batch) -> StoreResult<void> {
        for (const auto& row : same.rows) TIRVA_TRY(batch.upsert_node(row));
        for (const auto& id : same.retired_ids) {
            TIRVA_TRY(batch.retire_provisional_id(kDriveWorkspace, id));
        }
        return {};
    }));
}

// Drops the local deletions of items whose place the scan could not read: their absence says
// nothing. Gives how many were dropped.
std::uint64_t protect_unread(ItemDeltas& local_deltas, const std::vector<std::string>& unread,
                             const BaseRows& rows) {
    if (unread.empty()) return 0;
    std::uint64_t suppressed = 0;
    std::erase_if(local_deltas, [&](const auto& entry) {
        const auto& [id, delta] = entry;
        if (!delta.removed) return false;
        const auto row = rows.find(id);
        if (!row) return false;
        const auto path = rows.rel_path(*row);
        if (!std::ranges::any_of(unread, [&](const auto& dir) { return lies_in(path, dir); })) {
            return false;
        }
        fmt::print(stderr,
                   "zavik-sync-core: suppressing local delete of {} — its subtree was not fully "
                   "scanned this pass\n",
                   path);
        ++suppressed;
        return true;
    });
    return suppressed;
}

bool content_changed(const ItemDeltas& deltas, const ItemId& id) {
    const auto found = deltas.find(id);
    return found != deltas.end() && found->second.content.has_value();
}

// The rows of scanned items whose stored state can follow the disk: where the item is now, a
// file's identity, size and time when neither side changed its content (or both to the same
// hash), a folder's identity, and the server's ETag when the server's content did not change
// (`remote_etags` is null when the server's ETags are the rows' own). Only rows that change are
// given.
// A row is built only for the rows that change; the others are compared where they are.
std::vector<NodeRow> refreshed_rows(const ScanResult& scan, const LocalView& local,
                                    const ItemDeltas& local_deltas, const ItemDeltas& remote_deltas,
                                    const Etags* remote_etags, const BaseRows& rows) {
    std::vector<NodeRow> changed;
    for (const auto& entry : scan.entries) {
        const auto id = local.ids_by_path.find(entry.rel_path);
        if (id == local.ids_by_path.end() || local.provisional.contains(id->second)) continue;
        const auto row = rows.find(id->second);
        if (!row) continue;
        const bool local_changed = content_changed(local_deltas, id->second);
        const bool remote_changed = content_changed(remote_deltas, id->second);
        std::optional<ContentHash> agreed_hash;
        if (local_changed && remote_changed) {
            const auto& l = local_deltas.at(id->second).content->hash;
            const auto& r = remote_deltas.at(id->second).content->hash;
            if (l && r && *l == *r) agreed_hash = l;
        }
        // Items inside a folder moved or renamed locally are found here, not by their move.
        bool differs = rows.rel_path(*row) != entry.rel_path;
        const bool takes_file_id =
            entry.kind == NodeKind::Folder || (!local_changed && !remote_changed) || agreed_hash;
        const bool takes_stat = entry.kind != NodeKind::Folder && takes_file_id;
        if (takes_file_id) differs = differs || rows.file_id(*row) != entry.file_id;
        if (takes_stat) {
            differs = differs || rows.local_size(*row) != static_cast<std::int64_t>(entry.size) ||
                      rows.local_mtime_ns(*row) != entry.mtime_ns;
            if (agreed_hash) differs = differs || rows.content_hash(*row) != agreed_hash;
        }
        std::optional<std::string_view> etag;
        if (remote_etags != nullptr && (!remote_changed || agreed_hash)) {
            etag = remote_etags->find(id->second);
            if (etag) differs = differs || rows.etag(*row) != *etag;
        }
        if (!differs) continue;
        NodeRow& updated = changed.emplace_back(rows.node_row(*row));
        updated.rel_path = entry.rel_path;
        if (takes_file_id) updated.file_id = entry.file_id;
        if (takes_stat) {
            updated.local_size = static_cast<std::int64_t>(entry.size);
            updated.local_mtime_ns = entry.mtime_ns;
            if (agreed_hash) updated.content_hash = agreed_hash->text();
        }
        if (etag) updated.etag = *etag;
    }
    return changed;
}

[[nodiscard]] std::expected<std::vector<Resolution>, SyncError> resolve(
    const ItemDeltas& local_deltas, const ItemDeltas& remote_deltas, const ItemTree& local_tree,
    const ConflictNaming& naming) {
    // The ids where the maps keep them, in id order, each once.
    std::vector<const ItemId*> ids;
    ids.reserve(local_deltas.size() + remote_deltas.size());
    for (const auto& [id, delta] : local_deltas) ids.push_back(&id);
    for (const auto& [id, delta] : remote_deltas) ids.push_back(&id);
    std::ranges::sort(ids, {}, [](const ItemId* id) -> const ItemId& { return *id; });
    const auto [repeated, end] =
        std::ranges::unique(ids, {}, [](const ItemId* id) -> const ItemId& { return *id; });
    ids.erase(repeated, end);
    std::vector<Resolution> resolutions;
    resolutions.reserve(ids.size());
    for (const ItemId* key : ids) {
        const ItemId& id = *key;
        const auto local = local_deltas.find(id);
        const auto remote = remote_deltas.find(id);
        std::vector<Resolution> found;
        if (local != local_deltas.end() && remote != remote_deltas.end()) {
            auto both =
                two_sided_resolutions(id, local->second, remote->second, local_tree, naming);
            if (!both) return io_failure(both.error());
            found = std::move(*both);
        } else if (local != local_deltas.end()) {
            found = one_sided_resolutions(id, local->second, Side::Local);
        } else {
            found = one_sided_resolutions(id, remote->second, Side::Remote);
        }
        std::ranges::move(found, std::back_inserter(resolutions));
    }
    return resolutions;
}

// Items both sides settled the same way: forget the row of one gone from both, and record what
// both now agree on for one still present. All of it in one batch.
[[nodiscard]] std::expected<void, SyncError> settle_forgotten(Store& store,
                                                              const std::vector<Forget>& forgotten,
                                                              const ItemTree& local_tree,
                                                              const ItemTree& remote_tree,
                                                              const Etags& remote_etags) {
    const auto settle = [&](StoreBatch& batch, const Forget& forget) -> StoreResult<void> {
        const auto* local = item_tree_get(local_tree, forget.id);
        const auto* remote = item_tree_get(remote_tree, forget.id);
        if (local == nullptr && remote == nullptr) {
            return batch.remove_node(kDriveWorkspace, forget.id);
        }
        if (local == nullptr || remote == nullptr) return {};
        auto row = TIRVA_TRY(batch.get_node(kDriveWorkspace, forget.id));
        if (!row) return {};
        auto agreed = *row;
        agreed.name = remote->name;
        agreed.parent_remote_id = remote->parent;
        if (auto path = path_of_item(local_tree, forget.id)) agreed.rel_path = std::move(*path);
        if (const auto etag = remote_etags.find(forget.id)) agreed.etag = *etag;
        if (agreed != *row) TIRVA_TRY(batch.upsert_node(agreed));
        return {};
    };
    if (forgotten.empty()) return {};
    return into_sync(store.batch([&](StoreBatch& batch) -> StoreResult<void> {
        for (const auto& forget : forgotten) TIRVA_TRY(settle(batch, forget));
        return {};
    }));
}

// The round with every view, delta and plan; it goes on from what the check for nothing to do
// already fetched.
[[nodiscard]] std::expected<RoundOutcome, SyncError> full_round(
    const SyncEngine& engine, const SyncRoot& root, std::string_view device_name,
    WatchShared& shared, const LocalFileSystem& files, RoundHeadStart head) {
    auto& store = engine.store;
    const auto workspace = TIRVA_TRY(into_sync(store.get_workspace(kDriveWorkspace)));

    const auto listed = TIRVA_TRY(into_sync(store.list_base_rows(kDriveWorkspace)));
    const auto shared_base = std::make_shared<const ItemTree>(base_tree_of(*listed));
    const ItemTree& base_before = *shared_base;
    const auto stored_cursor = workspace ? workspace->cursor : std::nullopt;

    // The stored rows' ETags, which the server's changes since the stored cursor then update.
    const auto base_etags = std::make_shared<const Etags>(listed);
    const auto remote = TIRVA_TRY(build_remote_view(engine.client, shared_base, base_etags,
                                                    stored_cursor, std::move(head.first_changes)));
    const ItemTree& remote_tree = *remote.tree;
    const Etags& remote_etags = *remote.etags;

    const ConflictNaming naming{.device_name = std::string(device_name),
                                .date = conflict_date(std::chrono::system_clock::now())};
    // A move an earlier pass left at a temporary name is finished or undone before anything is
    // planned; the next round then reads the result afresh.
    const auto ops = TIRVA_TRY(into_sync(store.journal_pending_ops(kDriveWorkspace)));
    if (holds_move_intents(ops)) {
        const RootFiles root_files(root.dir());
        const auto moved =
            TIRVA_TRY(settle_interrupted_moves(InterruptedMoves{.client = engine.client,
                                                                .store = store,
                                                                .files = root_files,
                                                                .remote_tree = remote_tree,
                                                                .watch = shared,
                                                                .device_name = naming.device_name,
                                                                .date = naming.date},
                                               ops));
        SyncSummary summary;
        summary.moved = moved;
        return RoundOutcome{.summary = summary, .needs_rerun = true};
    }

    auto scan = head.scan ? std::move(*head.scan) : scan_local_tree(root.dir(), files);
    const auto dirty = shared.take_dirty();
    auto local = build_local_view(store, kDriveWorkspace, scan, *listed, dirty, root.dir(), files,
                                  base_before);
    if (!local) {
        return std::unexpected(std::visit(
            [](const auto& error) -> SyncError {
                using Error = std::decay_t<decltype(error)>;
                if constexpr (std::is_same_v<Error, StoreError>) {
                    return SyncError{error};
                } else {
                    return SyncError{SyncError::Io{error.message}};
                }
            },
            local.error()));
    }

    // The scan read the folder held open; the folder at the root's path must still be that one
    // (not unmounted, renamed away or replaced while the server was asked).
    TIRVA_TRY(root.verify());

    auto unread = scan.incomplete;
    std::ranges::copy(local->unreadable, std::back_inserter(unread));

    // Items new on both sides that are one item join the base as the store now records them.
    const auto same =
        adopt_same_content(*local, scan, base_before, remote_tree, remote_etags, unread);
    TIRVA_TRY(record_same_items(store, same));
    std::optional<ItemTree> joined_base;
    std::optional<BaseRows> joined_rows;
    if (!same.rows.empty()) {
        joined_base = base_before;
        joined_rows = *listed;
        for (const auto& row : same.rows) {
            joined_rows->add(row);
            const auto added = static_cast<BaseRows::Index>(joined_rows->size() - 1);
            std::optional<ItemId> parent;
            if (const auto parent_text = joined_rows->parent_remote_id(added)) {
                parent = shared_id(*joined_base, *parent_text);
            }
            item_tree_insert(*joined_base, base_node_of(*joined_rows, added,
                                                        ItemId(joined_rows->remote_id(added)),
                                                        std::move(parent)));
        }
    }
    const ItemTree& base = joined_base ? *joined_base : base_before;
    const BaseRows& rows = joined_rows ? *joined_rows : *listed;

    // The deltas of both sides end with this block: the resolutions say all the plan needs.
    std::uint64_t suppressed = 0;
    std::vector<NodeRow> refreshed;
    std::vector<Resolution> resolutions;
    {
        auto local_deltas = diff_trees(base, local->tree);
        suppressed = protect_unread(local_deltas, unread, rows);
        const auto remote_deltas = diff_trees(base, remote_tree);

        refreshed = refreshed_rows(scan, *local, local_deltas, remote_deltas,
                                   remote.etags == base_etags ? nullptr : &remote_etags, rows);
        TIRVA_TRY(into_sync(store.upsert_nodes(refreshed)));

        resolutions = TIRVA_TRY(resolve(local_deltas, remote_deltas, local->tree, naming));
    }
    // The scan and the local view's index by path have served: they go before the planner's
    // working sets are built.
    release_storage(scan);
    release_storage(local->ids_by_path);
    release_storage(local->provisional);
    PlanContext plan_context{.device_name = naming.device_name, .date = naming.date, .unread = {}};
    // The rows listed at the start; the items adopted above are not below an unread folder.
    for (BaseRows::Index row = 0; row < listed->size(); ++row) {
        if (std::ranges::any_of(
                unread, [&](const auto& dir) { return lies_in(listed->rel_path(row), dir); })) {
            plan_context.unread.emplace(listed->remote_id(row));
        }
    }
    // Past the plan only the items to forget are still wanted, once the plan has run; the
    // planner takes the resolutions, so that they are not held twice while it works.
    std::vector<Forget> forgotten;
    for (const auto& resolution : resolutions) {
        if (const auto* forget = std::get_if<Forget>(&resolution)) forgotten.push_back(*forget);
    }
    auto plan = build_plan(std::move(resolutions), local->tree, remote_tree, plan_context);
    if (!plan) return std::unexpected(SyncError{plan.error()});
    // The planner's working memory is free now, scattered between what stays; its pages go back
    // to the system before the long execution, which needs only the trees and the plan.
    malloc_trim(0);

    SystemTrash system_trash;
    ExecutionContext context{.client = engine.client,
                             .store = store,
                             .trash = engine.trash != nullptr ? *engine.trash : system_trash,
                             .root = root,
                             .files = RootFiles(root.dir()),
                             .base_tree = base,
                             .local_tree = local->tree,
                             .remote_tree = remote_tree,
                             .base_rows = rows,
                             .remote_etags = remote_etags,
                             .watch = shared,
                             .device_name = naming.device_name,
                             .date = naming.date,
                             .path_by_id = {},
                             .folder_id_by_path = {},
                             .created_ids = {},
                             .summary = {},
                             .needs_rerun = false,
                             .keep_cursor = false,
                             .server_changes = ChangesSinceView(remote_tree, remote.cursor),
                             .intents = {}};
    // The plan starts from where the items are now: the refreshed paths replace the listed ones.
    // An empty plan asks for no path.
    if (!plan->ops.empty()) {
        take_stored_paths(context, rows);  // with the adopted items' rows, as recorded
        take_stored_paths(context, refreshed);
    }
    TIRVA_TRY(execute_plan(context, plan->ops));

    // Items left for later: local deletions not seen, server items whose names the folder cannot
    // hold (these stay out; the cursor moves on), and what the plan held back for a rerun.
    context.summary.skipped += suppressed + remote.left_out + plan->skipped;
    if (plan->skipped > 0) context.keep_cursor = true;
    // Places claimed twice settle in the next round; unread items wait for a later pass.
    if (plan->skipped > plan->skipped_unread) context.needs_rerun = true;
    TIRVA_TRY(settle_forgotten(store, forgotten, local->tree, remote_tree, remote_etags));
    if (!context.keep_cursor) {
        TIRVA_TRY(
            into_sync(store.set_workspace_cursor(kDriveWorkspace, std::to_string(remote.cursor))));
    }
    return RoundOutcome{.summary = context.summary,
                        .needs_rerun = context.needs_rerun,
                        .failures = std::move(context.item_failures)};
}

}  // namespace

std::expected<RoundOutcome, SyncError> reconcile_and_execute(const SyncEngine& engine,
                                                             const SyncRoot& root,
                                                             std::string_view device_name,
                                                             WatchShared& shared) {
    const RealLocalFileSystem real_files;
    const LocalFileSystem& files = engine.files != nullptr ? *engine.files : real_files;
    auto check = check_nothing_to_do(engine, root, shared, files);
    if (const auto* quiet = std::get_if<NothingToDo>(&check)) {
        // All a round with nothing to do leaves behind: the feed's new position.
        TIRVA_TRY(into_sync(
            engine.store.set_workspace_cursor(kDriveWorkspace, std::to_string(quiet->cursor))));
        return RoundOutcome{};
    }
    return full_round(engine, root, device_name, shared, files,
                      std::move(std::get<RoundHeadStart>(check)));
}

}  // namespace tirva::sync
