// Finishes or abandons, in the order they were written, the uploads an earlier pass left in the
// operation journal, so that the round that follows finds server and store in agreement.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "tirva/sync/engine.hpp"
#include "tirva/sync/store/upload_op.hpp"
#include "tirva/sync/sync_error.hpp"

namespace tirva::sync {

// Handles every pending or in-flight upload op of workspace "drive" and deletes ops of unknown
// kinds; a move's intent is left for the round, which settles it once it has read the server.
// Stops at the first error that the next pass must retry (a server or local I/O failure, any
// store failure).
std::expected<void, SyncError> replay_journal(const SyncEngine& engine,
                                              const std::filesystem::path& root);

// Settles an upload the server accepted: stores the file's node row (its size and time left
// absent when the file no longer holds the uploaded content, so the next round hashes it),
// drops its provisional id when the upload created the node, and deletes the op, in one
// transaction. `item_key` is the op's item: when it names another node row (a restore that
// created a new node), that row goes in the same transaction.
StoreResult<void> finalize_upload(Store& store, const std::filesystem::path& root,
                                  std::string_view item_key, const UploadOpPayload& payload,
                                  const UploadOpResult& result, std::string_view op_id);

}  // namespace tirva::sync
