// Finishes or abandons, in the order they were written, the uploads an earlier pass left in the
// operation journal, so that the round that follows finds server and store in agreement.
#pragma once

#include <expected>
#include <string_view>

#include "engine.hpp"
#include "root/sync_root.hpp"
#include "store/upload_op.hpp"
#include "sync_error.hpp"

namespace tirva::sync {

// Handles every pending or in-flight upload op of workspace "drive" and deletes ops of unknown
// kinds; a move's intent is left for the round, which settles it once it has read the server.
// Stops at the first error that the next pass must retry (a server or local I/O failure, any
// store failure).
[[nodiscard]] std::expected<void, SyncError> replay_journal(const SyncEngine& engine,
                                                            const SyncRoot& root);

}  // namespace tirva::sync
