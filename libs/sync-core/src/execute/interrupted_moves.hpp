// Settles the moves through a temporary name of ours that an earlier pass began and did not
// finish (their intents wait in the journal), before a round plans anything: a temporary name
// is never left to become an item's name.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "root_files.hpp"
#include "sync_error.hpp"
#include "tirva/api/drive_api.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/store/op_row.hpp"
#include "tirva/sync/store/store.hpp"
#include "tirva/sync/watch/watch_shared.hpp"

namespace tirva::sync {

struct InterruptedMoves {
    api::DriveApi& client;
    Store& store;
    const RootFiles& files;
    const ItemTree& remote_tree;  // the server as the round read it
    WatchShared& watch;
    std::string device_name;  // for a conflict-copy name, when no place is free
    std::string date;
};

// Whether `ops` (the waiting journal ops) hold a move's intent.
bool holds_move_intents(const std::vector<OpRow>& ops);

// For each move intent among `ops`: an item still at its temporary name goes to the place it was
// meant to take; when that place is taken or gone (or the item was to be deleted from there),
// back to the place it left; when that is taken too, under a conflict-copy name of its old name
// beside the temporary one. The round then plans from there: a folder the server deleted is
// deleted, or restored under that name when it holds something new. Every intent looked at is
// removed; a server or store failure ends the settling with the
// intents not yet handled kept. Gives how many items moved.
[[nodiscard]] std::expected<std::uint64_t, SyncError> settle_interrupted_moves(
    const InterruptedMoves& in, const std::vector<OpRow>& ops);

}  // namespace tirva::sync
