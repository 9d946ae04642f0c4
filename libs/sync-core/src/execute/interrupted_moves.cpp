/*
 * Finishes moves whose item was left at a temporary name, on the local disk or on the server,
 * guided by the intents in the journal. `settle_interrupted_moves` takes the move ops in order and
 * sends each to the function for its side. Both sides try the intended place, then the one the
 * item left, and fall back to a conflict-copy name in the folder where the item then is. The
 * stored rows are updated after the rename, and the op is deleted last, so an error keeps that op
 * and the later ones in the journal.
 */
#include "interrupted_moves.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "../into_sync_error.hpp"
#include "engine.hpp"
#include "paths.hpp"
#include "reconcile/conflict_copy.hpp"
#include "store/upload_op.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

// A place an item may take: its folder (absent for the root) and its name.
struct Place {
    std::optional<ItemId> parent;
    std::string name;
};

// The place the item was meant to take, then the one it left.
std::vector<Place> places_to_try(const MoveIntent& intent) {
    std::vector<Place> places;
    if (intent.to_name) places.push_back({intent.to_parent, *intent.to_name});
    places.push_back({intent.from_parent, intent.from_name});
    return places;
}

std::string aside_name(const InterruptedMoves& in, const MoveIntent& intent, unsigned counter) {
    return reconcile::conflict_copy_name(intent.from_name, in.device_name, in.date, counter);
}

// The result points into `rows`, so it holds only while that vector lives unchanged.
const NodeRow* find_row(const std::vector<NodeRow>& rows, std::string_view id) {
    const auto found = std::ranges::find(rows, id, &NodeRow::remote_id);
    return found == rows.end() ? nullptr : &*found;
}

// The server answered that the place is taken, or that the item or the folder is gone.
bool refused(const api::ApiError& error) {
    return error.kind() == api::ApiError::Kind::Conflict ||
           error.kind() == api::ApiError::Kind::Deleted;
}

// Whether the round's view of the server holds `name` in `parent` (names compared in NFC).
bool in_use_on_server(const ItemTree& tree, const std::optional<ItemId>& parent,
                      const std::string& name) {
    const std::string wanted = common::to_nfc(name);
    return std::ranges::any_of(tree, [&](const TreeNode& node) {
        return node.parent == parent && common::to_nfc(node.name) == wanted;
    });
}

// The item's rows (its own and those below it) at `to`, moved there from `from`.
std::vector<NodeRow> rows_moved(const std::vector<NodeRow>& rows, const std::string& item,
                                const std::string& from, const std::string& to) {
    std::vector<NodeRow> moved;
    // The trailing slash keeps siblings out: moving "a/b" to "a/c" turns "a/b/x" into "a/c/x" but
    // leaves "a/bc" alone.
    const std::string prefix = from + "/";
    for (const NodeRow& row : rows) {
        if (row.remote_id == item) {
            moved.push_back(row);
            moved.back().rel_path = to;
        } else if (row.rel_path.starts_with(prefix)) {
            moved.push_back(row);
            moved.back().rel_path = to + "/" + row.rel_path.substr(prefix.size());
        }
    }
    return moved;
}

// Gives whether the local item moved. Its row follows each move the executor makes, so the item
// is at its temporary name in the folder the row names (the row may not have caught up yet).
[[nodiscard]] std::expected<bool, SyncError> settle_locally(const InterruptedMoves& in,
                                                            const std::string& item,
                                                            const MoveIntent& intent) {
    const auto rows = TIRVA_TRY(into_sync(in.store.list_nodes(kDriveWorkspace)));
    const NodeRow* row = find_row(rows, item);
    if (row == nullptr) return false;
    // With the row at "a/x.txt" and the temporary name "t1", the item is looked for at "a/t1"; a
    // row already at "a/t1" is used as it stands.
    const std::string temp_path =
        file_name_of(row->rel_path) == intent.temp_name
            ? row->rel_path
            : join_rel_path(parent_rel_path(row->rel_path), intent.temp_name);
    const auto entry = in.files.locate(temp_path, false);
    // Giving false is no error: the caller drops the intent and goes on with the next op.
    if (!entry || !entry->exists() || S_ISLNK(entry->status->st_mode)) return false;
    const auto stat = local_file_stat(*entry->status);
    // A different file id means something else now has the temporary name, and it must not be
    // moved. A row without a file id skips this check.
    if (row->file_id && stat.file_id != row->file_id) return false;

    // The empty string is the root, while nullopt means the folder has no folder row, so the place
    // is passed over.
    const auto folder_path = [&](const std::optional<ItemId>& id) -> std::optional<std::string> {
        if (!id) return std::string();
        const NodeRow* folder = find_row(rows, *id);
        if (folder == nullptr || folder->kind != NodeKind::Folder) return std::nullopt;
        return folder->rel_path;
    };
    std::optional<std::string> new_path;
    for (const Place& place : places_to_try(intent)) {
        const auto parent_path = folder_path(place.parent);
        if (!parent_path) continue;
        const auto dir = in.files.open_dir(*parent_path, false);
        // A rename that fails for whatever reason, not just a taken name, leads on to the next
        // place. Only when `move_aside` fails as well does the error end the settling.
        if (dir &&
            rename_no_replace(entry->parent.get(), entry->disk_name, dir->get(), place.name)) {
            new_path = join_rel_path(*parent_path, place.name);
            break;
        }
    }
    if (!new_path) {
        auto aside = move_aside(entry->parent.get(), entry->disk_name,
                                [&](unsigned counter) { return aside_name(in, intent, counter); });
        if (!aside)
            return io_failure(temp_path + ": " + aside.error().message, aside.error().os_error);
        new_path = join_rel_path(parent_rel_path(temp_path), *aside);
    }
    // Both ends of the rename are noted as our own doing. The size and time were read before it,
    // and renaming a file changes neither.
    in.watch.note_self_write(temp_path, SelfWriteStamp{SelfWriteStamp::Removed{}});
    in.watch.note_self_write(*new_path,
                             SelfWriteStamp{SelfWriteStamp::Written{*stat.size, *stat.mtime_ns}});
    // The old prefix is the row's stored path, not `temp_path`: the rows below the item are still
    // stored under it when the row had not caught up.
    TIRVA_TRY(into_sync(in.store.upsert_nodes(rows_moved(rows, item, row->rel_path, *new_path))));
    return true;
}

// Gives whether the item moved on the server.
[[nodiscard]] std::expected<bool, SyncError> settle_on_server(const InterruptedMoves& in,
                                                              const std::string& item,
                                                              const MoveIntent& intent) {
    // The round's view of the server decides: an item missing from it, or bearing another name
    // there, is left alone.
    const TreeNode* node = item_tree_get(in.remote_tree, item);
    if (node == nullptr || node->name != intent.temp_name) return false;
    // Follows the item's folder through the calls below. If the move from A to B succeeds but the
    // rename in B is refused, this is B, so trying the old place first moves the item back to A.
    std::optional<ItemId> parent = node->parent;
    std::optional<Place> settled;
    for (Place& place : places_to_try(intent)) {
        if (parent != place.parent) {
            auto moved = in.client.move_node(item, std::optional<std::string>(place.parent));
            if (!moved) {
                // Only a refusal leads on to the next place; another failure ends the settling and
                // keeps the intent.
                if (!refused(moved.error())) return std::unexpected(SyncError{moved.error()});
                continue;
            }
            parent = place.parent;
        }
        auto renamed = in.client.rename_node(item, place.name);
        if (renamed) {
            settled = std::move(place);
            break;
        }
        if (!refused(renamed.error())) return std::unexpected(SyncError{renamed.error()});
    }
    if (!settled) {
        std::string name = aside_name(in, intent, 1);
        // If the name for counter 1 is in use, counter 2 is tried, and so on. The search covers
        // `parent`, the folder the last successful move left the item in.
        for (unsigned counter = 2; in_use_on_server(in.remote_tree, parent, name); ++counter) {
            name = aside_name(in, intent, counter);
        }
        auto renamed = in.client.rename_node(item, name);
        if (!renamed) {
            if (!refused(renamed.error())) return std::unexpected(SyncError{renamed.error()});
            return false;
        }
        settled = Place{parent, std::move(name)};
    }
    // Only the server-side name and folder change; `rel_path` stays, since nothing moved on the
    // local disk. An item without a row gets none here.
    if (auto row = TIRVA_TRY(into_sync(in.store.get_node(kDriveWorkspace, item)))) {
        row->name = settled->name;
        row->parent_remote_id = settled->parent;
        TIRVA_TRY(into_sync(in.store.upsert_node(*row)));
    }
    return true;
}

}  // namespace

// Looks at the kind alone, so an op whose payload cannot be read counts too.
bool holds_move_intents(const std::vector<OpRow>& ops) {
    return std::ranges::any_of(ops, [](const OpRow& op) { return op.kind == kMoveOpKind; });
}

std::expected<std::uint64_t, SyncError> settle_interrupted_moves(const InterruptedMoves& in,
                                                                 const std::vector<OpRow>& ops) {
    std::uint64_t moved = 0;
    for (const OpRow& op : ops) {
        if (op.kind != kMoveOpKind) continue;
        // An intent that cannot be read names nothing to settle.
        if (const auto intent = parse_move_intent(op.payload)) {
            const bool did = TIRVA_TRY(intent->side == MoveIntent::Side::Local
                                           ? settle_locally(in, op.item_key, *intent)
                                           : settle_on_server(in, op.item_key, *intent));
            if (did) ++moved;
        }
        // Also reached when nothing moved or the payload was unreadable, so such an op is not met
        // again.
        TIRVA_TRY(into_sync(in.store.journal_op_delete(kDriveWorkspace, op.id)));
    }
    return moved;
}

}  // namespace tirva::sync
