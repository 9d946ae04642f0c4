#include "execute/journal_replay.hpp"

#include <fcntl.h>

#include "../into_sync_error.hpp"
#include "../scan/hash_open_file.hpp"
#include "root_files.hpp"
#include "tirva/common/try.hpp"
#include "upload.hpp"

namespace tirva::sync {

// Settles an upload the server accepted: stores the file's node row (its size and time left
// absent when the file no longer holds the uploaded content, so the next round hashes it),
// drops its provisional id when the upload created the node, and deletes the op, in one
// transaction. `item_key` is the op's item: when it names another node row (a restore that
// created a new node), that row goes in the same transaction.
[[nodiscard]] StoreResult<void> finalize_upload(Store& store, const RootFiles& files,
                                                std::string_view item_key,
                                                const UploadOpPayload& payload,
                                                const UploadOpResult& result,
                                                std::string_view op_id);

namespace {

// Runs one op to its end or abandons it; an error stops the replay.
[[nodiscard]] std::expected<void, SyncError> replay_op(const SyncEngine& engine,
                                                       const RootFiles& files, const OpRow& op) {
    auto& store = engine.store;
    const auto abandon = [&] { return into_sync(store.journal_op_delete(kDriveWorkspace, op.id)); };
    // A move's intent is the round's to settle: it needs the server's view.
    if (op.kind == kMoveOpKind) return {};
    if (op.kind != kUploadOpKind) return abandon();
    const auto payload = parse_upload_op_payload(op.payload);
    if (!payload) return abandon();
    if (op.result) {
        if (const auto result = parse_upload_op_result(*op.result)) {
            return into_sync(finalize_upload(store, files, op.item_key, *payload, *result, op.id));
        }
    }
    const auto entry = files.locate(payload->rel_path, false);
    if (!entry || !entry->status || !S_ISREG(entry->status->st_mode)) return abandon();

    TIRVA_TRY(into_sync(store.journal_op_mark_in_flight(kDriveWorkspace, op.id)));
    auto uploaded = upload_file(engine.client, files, payload->rel_path, payload->name,
                                payload->parent_id, payload->node_id, payload->if_match_etag);
    if (!uploaded) {
        if (const auto* io = std::get_if<UploadIoError>(&uploaded.error())) {
            return std::unexpected(SyncError{SyncError::Io{io->message}});
        }
        const auto& error = std::get<api::ApiError>(uploaded.error());
        if (is_conflict(error)) return abandon();
        return std::unexpected(SyncError{error});
    }
    const auto& node = uploaded->node;
    const UploadOpResult result = upload_result_of(node, payload->rel_path);
    TIRVA_TRY(into_sync(store.journal_op_record_result(kDriveWorkspace, op.id,
                                                       serialize_upload_op_result(result))));
    return into_sync(finalize_upload(store, files, op.item_key, *payload, result, op.id));
}

// The file's identity, size and time as the row records them: all absent when it cannot be
// examined (never through a link); the uploaded size and no time when it no longer holds what
// was sent.
LocalFileStat settled_stat(const RootFiles& files, const UploadOpResult& result) {
    const auto entry = files.locate(result.rel_path, false);
    if (!entry || !entry->status) return {};
    auto stat = local_file_stat(*entry->status);
    if (!result.content_hash) return stat;
    const common::UniqueFd file(::openat(entry->parent.get(), entry->disk_name.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const auto hash = hash_open_file(file);
    if (hash && *hash == *result.content_hash) return stat;
    return changed_since_upload(stat, result.size_bytes);
}

}  // namespace

std::expected<void, SyncError> replay_journal(const SyncEngine& engine, const SyncRoot& root) {
    const auto ops = TIRVA_TRY(into_sync(engine.store.journal_pending_ops(kDriveWorkspace)));
    const RootFiles files(root.dir());
    for (const auto& op : ops) TIRVA_TRY(replay_op(engine, files, op));
    return {};
}

[[nodiscard]] StoreResult<void> finalize_upload(Store& store, const RootFiles& files,
                                                std::string_view item_key,
                                                const UploadOpPayload& payload,
                                                const UploadOpResult& result,
                                                std::string_view op_id) {
    const NodeRow row = uploaded_file_row(result, settled_stat(files, result));
    // An upload that created the node settles the item's provisional id and replaces the row of
    // the id it had (a restore).
    const bool created = !payload.node_id.has_value();
    return store.journal_op_finalize(row, created ? std::optional(payload.rel_path) : std::nullopt,
                                     op_id,
                                     created ? std::optional<std::string>(item_key) : std::nullopt);
}

}  // namespace tirva::sync
