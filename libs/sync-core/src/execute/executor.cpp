#include "executor.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <thread>
#include <unordered_set>

#include "../into_sync_error.hpp"
#include "../scan/hash_open_file.hpp"
#include "download_prefetch.hpp"
#include "engine.hpp"
#include "held_back.hpp"
#include "paths.hpp"
#include "reconcile/conflict_copy.hpp"
#include "remote_view/remote_view.hpp"
#include "scan/ignored_names.hpp"
#include "store/upload_op.hpp"
#include "sync_error.hpp"
#include "temporary_download.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/first_exception.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"
#include "upload.hpp"

namespace tirva::sync {
namespace {

using namespace reconcile;

constexpr std::string_view kInternalTrash = ".zavik/trash";

using sync::io_failure;

std::unexpected<SyncError> io_failure(FileError error) {
    return io_failure(std::move(error.message), error.os_error);
}

std::unexpected<SyncError> api_failure(api::ApiError error) {
    return std::unexpected(SyncError{std::move(error)});
}

// A server change that would need to go through or replace a link (or a file standing where a
// folder must be) waits: counted as skipped, and the round reads it again next time.
void refuse_for_safety(ExecutionContext& context) {
    ++context.summary.skipped;
    context.keep_cursor = true;
}

void count_conflict(ExecutionContext& context) {
    ++context.summary.conflicts;
    context.needs_rerun = true;
}

bool is_temporary(const std::optional<NodeName>& name) {
    return name && name->view().starts_with(kTemporaryNamePrefix);
}

[[nodiscard]] std::expected<void, SyncError> forget_intent(ExecutionContext& context,
                                                           const std::string& item);

// Records where the item is meant to end, before the first step of a move in two; an intent
// recorded for an earlier temporary name of the item in this plan is replaced.
[[nodiscard]] std::expected<void, SyncError> record_intent(ExecutionContext& context,
                                                           const std::string& item,
                                                           const MoveIntent& intent) {
    TIRVA_TRY(forget_intent(context, item));
    auto op_id = TIRVA_TRY(into_sync(context.store.journal_op_enqueue(
        kDriveWorkspace, kMoveOpKind, item, serialize_move_intent(intent))));
    context.intents.recorded[item] = std::move(op_id);
    return {};
}

// The item's move has settled: the intent recorded for it goes.
[[nodiscard]] std::expected<void, SyncError> forget_intent(ExecutionContext& context,
                                                           const std::string& item) {
    const auto recorded = context.intents.recorded.find(item);
    if (recorded == context.intents.recorded.end()) return {};
    TIRVA_TRY(into_sync(context.store.journal_op_delete(kDriveWorkspace, recorded->second)));
    context.intents.recorded.erase(recorded);
    return {};
}

std::string path_of_parent(const ExecutionContext& context, const std::optional<ItemId>& parent) {
    if (!parent) return {};
    const auto found = context.path_by_id.find(*parent);
    return found == context.path_by_id.end() ? std::string() : found->second;
}

// Where the item is locally now, after the local moves this plan made so far: its own path
// when the plan knows it, else its place in the local tree below its parent's current path.
std::optional<std::string> current_local_path(const ExecutionContext& context, const ItemId& id) {
    std::vector<std::string> names;
    std::optional<ItemId> current = id;
    while (current && names.size() <= context.local_tree.size()) {
        if (const auto known = context.path_by_id.find(*current);
            known != context.path_by_id.end()) {
            names.push_back(known->second);
            break;
        }
        const TreeNode* node = item_tree_get(context.local_tree, *current);
        if (node == nullptr) return std::nullopt;
        names.push_back(common::to_nfc(node->name));
        current = node->parent;
    }
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (name->empty()) continue;
        path = path.empty() ? *name : path + "/" + *name;
    }
    return path;
}

// Where a local move puts its item, after the moves the plan made so far.
std::string move_destination(const ExecutionContext& context, const MoveLocal& op) {
    std::string parent_path;
    if (std::holds_alternative<ParentUnchanged>(op.to_parent)) {
        parent_path = parent_rel_path(op.from_path);
    } else if (const auto* under = std::get_if<MovedUnder>(&op.to_parent)) {
        parent_path = path_of_parent(context, under->parent);
    }
    return join_rel_path(parent_path, op.to_name ? op.to_name->view() : file_name_of(op.from_path));
}

// Whether a failure belongs to its operation's item alone: its name is too long for the file
// system, or the file system refuses the change there. The plan goes on without that item;
// any other failure (the server, the store, the disk itself) ends the plan.
bool is_item_failure(const SyncError& error) {
    const auto* io = std::get_if<SyncError::Io>(&error.value);
    return io != nullptr &&
           (io->os_error == ENAMETOOLONG || io->os_error == EACCES || io->os_error == EPERM);
}

// The items and places of `op` as the plan stands now.
OpScope scope_of(const ExecutionContext& context, const PlanOp& op) {
    const auto local_path = [&](const ItemId& id) {
        std::vector<std::string> places;
        if (auto path = current_local_path(context, id)) places.push_back(std::move(*path));
        return places;
    };
    return std::visit(
        [&](const auto& action) -> OpScope {
            using Action = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Action, CreateLocalFolder>) {
                return {{action.id},
                        {join_rel_path(path_of_parent(context, action.parent), action.name)},
                        true};
            } else if constexpr (std::is_same_v<Action, Download> ||
                                 std::is_same_v<Action, DeleteLocal>) {
                return {{action.id}, {action.path}, true};
            } else if constexpr (std::is_same_v<Action, Upload>) {
                return {{action.id}, {action.path}, false};
            } else if constexpr (std::is_same_v<Action, MoveLocal>) {
                return {{action.id}, {action.from_path, move_destination(context, action)}, true};
            } else if constexpr (std::is_same_v<Action, RenameLocal>) {
                return {{action.id, action.copy_id},
                        {action.path, join_rel_path(parent_rel_path(action.path), action.new_name)},
                        true};
            } else {
                return {{action.id}, local_path(action.id), false};
            }
        },
        op);
}

// Leaves the operation of `scope` out of this round, with what it would have done; the next
// round plans it again (and reads the server's change again when it was to apply one).
void leave_out(ExecutionContext& context, HeldBack& held, const OpScope& scope) {
    ++context.summary.skipped;
    context.needs_rerun = true;
    if (scope.applies_server_change) context.keep_cursor = true;
    held.hold(scope);
}

// Leaves out an operation that failed for a reason of its own item, and records the failure.
void leave_out_failed(ExecutionContext& context, HeldBack& held, const OpScope& scope,
                      const SyncError& error) {
    const auto& io = std::get<SyncError::Io>(error.value);
    context.item_failures.push_back(
        ItemFailure{.path = scope.places.empty() ? scope.ids.front().str() : scope.places.front(),
                    .message = os_error_text(io.os_error)});
    leave_out(context, held, scope);
}

NodeKind kind_of(const ExecutionContext& context, const ItemId& id) {
    for (const auto* tree : {&context.local_tree, &context.remote_tree, &context.base_tree}) {
        if (const auto* node = item_tree_get(*tree, id)) return node->kind;
    }
    return NodeKind::File;
}

std::optional<std::string> new_parent_id(const ExecutionContext& context,
                                         const ParentChange& change,
                                         const std::optional<std::string>& current) {
    if (std::holds_alternative<ParentUnchanged>(change)) return current;
    if (const auto* under = std::get_if<MovedUnder>(&change)) {
        return resolve_remote_id(context, under->parent);
    }
    return std::nullopt;
}

NodeRow folder_row(std::string remote_id, std::optional<std::string> parent, std::string name,
                   std::string rel_path, std::string etag) {
    return NodeRow{.workspace_id = std::string(kDriveWorkspace),
                   .remote_id = std::move(remote_id),
                   .kind = NodeKind::Folder,
                   .parent_remote_id = std::move(parent),
                   .name = std::move(name),
                   .rel_path = std::move(rel_path),
                   .content_hash = std::nullopt,
                   .etag = std::move(etag),
                   .file_id = std::nullopt,
                   .local_size = std::nullopt,
                   .local_mtime_ns = std::nullopt};
}

void apply_stat(NodeRow& row, const LocalFileStat& stat) {
    row.file_id = stat.file_id;
    row.local_size =
        stat.size ? std::optional(static_cast<std::int64_t>(*stat.size)) : std::nullopt;
    row.local_mtime_ns = stat.mtime_ns;
}

// The status of the entry `name` of `dir` now, or nullopt when it cannot be read.
std::optional<struct stat> status_at(int dir, const std::string& name) {
    struct stat status {};
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return status;
}

SelfWriteStamp stamp_of(const std::optional<struct stat>& status) {
    if (!status) return SelfWriteStamp{SelfWriteStamp::Removed{}};
    const auto stat = local_file_stat(*status);
    return SelfWriteStamp{SelfWriteStamp::Written{*stat.size, *stat.mtime_ns}};
}

// Moves whatever occupies `name` in `dir` aside under a free conflict-copy name of
// `logical_name`, so that nothing unknown is replaced; the next round syncs it as a new item.
[[nodiscard]] std::expected<void, SyncError> move_occupant_aside(ExecutionContext& context, int dir,
                                                                 const std::string& name,
                                                                 std::string_view logical_name) {
    auto aside = move_aside(dir, name, [&](unsigned counter) {
        return conflict_copy_name(logical_name, context.device_name, context.date, counter);
    });
    if (!aside) return io_failure(aside.error());
    count_conflict(context);
    return {};
}

// Renames `from` to `to` (an NFC name) without replacing anything: an occupant is moved aside.
[[nodiscard]] std::expected<void, SyncError> rename_keeping_occupant(
    ExecutionContext& context, int from_dir, const std::string& from, int to_dir,
    const std::string& to, std::string_view rel) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto renamed = rename_no_replace(from_dir, from, to_dir, to);
        if (renamed) return {};
        if (renamed.error() != EEXIST) {
            return io_failure(std::string(rel) + ": " + os_error_text(renamed.error()),
                              renamed.error());
        }
        TIRVA_TRY(move_occupant_aside(context, to_dir, to, to));
    }
    return io_failure(std::string(rel) + ": " + os_error_text(EEXIST));
}

// Makes the folder of `op` on disk and gives its row, to be written; nullopt when it is refused
// because a link or a file stands on the way.
[[nodiscard]] std::expected<std::optional<NodeRow>, SyncError> make_local_folder(
    ExecutionContext& context, const CreateLocalFolder& op) {
    const auto path = join_rel_path(path_of_parent(context, op.parent), op.name);
    if (context.files.blocked(path)) {
        refuse_for_safety(context);
        return std::nullopt;
    }
    auto entry = context.files.locate(path, true);
    if (!entry) return io_failure(entry.error());
    if (entry->exists() && S_ISLNK(entry->status->st_mode)) {
        refuse_for_safety(context);
        return std::nullopt;
    }
    if (entry->exists() && !entry->is_dir()) {
        TIRVA_TRY(move_occupant_aside(context, entry->parent.get(), entry->disk_name,
                                      file_name_of(path)));
    }
    const auto made = context.files.open_dir(path, true);
    if (!made) return io_failure(made.error());
    context.path_by_id[op.id] = path;
    context.folder_id_by_path[path] = op.id;
    const auto etag = context.remote_etags.find(op.id);
    auto row = folder_row(op.id.str(), std::optional<std::string>(op.parent), op.name, path,
                          std::string(etag.value_or("")));
    // The folder's identity as a scan reads it, so that the next pass finds the folder settled.
    if (struct stat status{}; ::fstat(made->get(), &status) == 0) {
        row.file_id = local_file_stat(status).file_id;
    }
    return row;
}

[[nodiscard]] std::expected<void, SyncError> create_local_folder(ExecutionContext& context,
                                                                 const CreateLocalFolder& op) {
    const auto row = TIRVA_TRY(make_local_folder(context, op));
    if (!row) return {};
    TIRVA_TRY(into_sync(context.store.upsert_node(*row)));
    ++context.summary.downloaded;
    return {};
}

// The rows of the folders made by consecutive operations of a plan, written in one transaction
// before any other operation runs, and before a failure among them is handled.
class NewFolderRows {
  public:
    explicit NewFolderRows(ExecutionContext& context) : context_(context) {}

    void add(NodeRow row) { rows_.push_back(std::move(row)); }

    [[nodiscard]] std::expected<void, SyncError> write() {
        if (rows_.empty()) return {};
        const auto rows = std::exchange(rows_, {});
        TIRVA_TRY(into_sync(context_.store.batch([&](StoreBatch& batch) -> StoreResult<void> {
            for (const auto& row : rows) TIRVA_TRY(batch.upsert_node(row));
            return {};
        })));
        context_.summary.downloaded += rows.size();
        return {};
    }

  private:
    ExecutionContext& context_;
    std::vector<NodeRow> rows_;
};

[[nodiscard]] std::expected<void, SyncError> create_remote_folder(ExecutionContext& context,
                                                                  const CreateRemoteFolder& op) {
    const auto parent =
        op.parent ? std::optional(resolve_remote_id(context, *op.parent)) : std::nullopt;
    auto node = context.client.create_folder(op.name, parent);
    if (!node) {
        if (!is_conflict(node.error())) return api_failure(node.error());
        count_conflict(context);
        return {};
    }
    context.created_ids[op.id] = node->id;
    const auto path = current_local_path(context, op.id).value_or("");
    context.path_by_id[op.id] = path;
    context.path_by_id[node->id] = path;
    context.folder_id_by_path[path] = node->id;
    TIRVA_TRY(into_sync(context.store.batch([&](StoreBatch& batch) -> StoreResult<void> {
        TIRVA_TRY(
            batch.upsert_node(folder_row(node->id, node->parent_id, node->name, path, node->etag)));
        // A folder restored on the server is a new node: the row of its old id describes nothing.
        if (node->id != op.id) TIRVA_TRY(batch.remove_node(kDriveWorkspace, op.id));
        return {};
    })));
    ++context.summary.uploaded;
    return {};
}

// Whether the file at `path` is what the engine knows as the item's current version (it
// matches the item's row) or already holds the downloaded content.
[[nodiscard]] std::expected<bool, SyncError> may_replace(ExecutionContext& context,
                                                         const ItemId& id, const std::string& path,
                                                         int dir, const std::string& name,
                                                         const struct stat& status,
                                                         const std::string& content_hash) {
    if (!S_ISREG(status.st_mode)) return false;
    const auto row = TIRVA_TRY(into_sync(context.store.get_node(kDriveWorkspace, id)));
    const auto stat = local_file_stat(status);
    if (row && row->rel_path == path && row->file_id == stat.file_id &&
        row->local_size == static_cast<std::int64_t>(*stat.size) &&
        row->local_mtime_ns == stat.mtime_ns) {
        return true;
    }
    const common::UniqueFd file(
        ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const auto hash = hash_open_file(file);
    return hash && *hash == content_hash;
}

// A download of a group: where its file goes (in a folder the group keeps open), the temporary
// file it is received into (made ahead of the group when its run is prefetched: none until it is
// taken), and once received, what the server sent.
struct GroupedDownload {
    Download op;
    OpenEntry entry;
    std::size_t run_index;  // among the downloads of its run, for the prefetch
    std::optional<TemporaryDownload> temporary;
    std::optional<std::expected<api::StreamedDownload, SyncError>> received;

    // What was received; only for a download received successfully.
    const api::StreamedDownload& streamed() const { return **received; }
};

// Makes ready to receive `op`: its folders, and unless it is `prefetched`, its temporary file.
// Nullopt when it is skipped because a link or a file stands on the way. Runs in plan order
// before the group is received, so the group's temporary files are all created before any of
// them is synced (creating them while others sync measured markedly slower) and folders are
// made in plan order.
[[nodiscard]] std::expected<std::optional<GroupedDownload>, SyncError> prepare_download(
    ExecutionContext& context, OpenFolders& folders, const Download& op, std::size_t run_index,
    bool prefetched) {
    if (folders.blocked(op.path)) {
        refuse_for_safety(context);
        return std::nullopt;
    }
    auto entry = folders.locate(op.path, true);
    if (!entry) return io_failure(entry.error());
    GroupedDownload prepared{.op = op,
                             .entry = std::move(*entry),
                             .run_index = run_index,
                             .temporary = std::nullopt,
                             .received = std::nullopt};
    if (prefetched) return prepared;
    auto temporaries = folders.open_dir(TEMP_DOWNLOAD_DIR, true);
    if (!temporaries) return io_failure(std::move(temporaries.error().message));
    auto temporary = TemporaryDownload::create(*temporaries);
    if (!temporary) return io_failure(temporary.error());
    prepared.temporary.emplace(std::move(*temporary));
    return prepared;
}

// Receives the content of a download into its temporary file, and starts the writeback of what
// is left of it, so that the group's sync finds most of its files already written while the
// other receivers still download.
[[nodiscard]] std::expected<api::StreamedDownload, SyncError> receive(api::DriveApi& client,
                                                                      GroupedDownload& download) {
    auto streamed = client.download_content_to(download.op.id, std::nullopt, *download.temporary);
    if (!streamed) return api_failure(std::move(streamed.error()));
    download.temporary->start_writeback();
    return std::move(*streamed);
}

// Receives each download into its temporary file, as many at once as the client carries (the
// calling thread is one of the receivers). Downloads are taken in plan order and none starts
// after one failed, so every download before the first failure is received.
void receive_all(api::DriveApi& client, std::span<GroupedDownload> downloads) {
    if (downloads.empty()) return;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    common::FirstException exception;  // the first one a receiver raised
    const auto receive_next = [&] {
        try {
            for (std::size_t index = 0; !failed && (index = next++) < downloads.size();) {
                auto& download = downloads[index];
                download.received = receive(client, download);
                if (!*download.received) failed = true;
            }
        } catch (...) {
            failed = true;
            exception.keep_current();
        }
    };
    {
        const auto receivers =
            std::clamp<std::size_t>(client.parallel_downloads(), 1, downloads.size());
        std::vector<std::jthread> helpers;
        for (std::size_t helper = 1; helper < receivers; ++helper) {
            helpers.emplace_back(receive_next);
        }
        receive_next();
    }
    exception.rethrow();
}

// Whether the received content is what the server described. When it is not, the local file is
// left alone and the change is read again.
bool content_as_described(ExecutionContext& context, const GroupedDownload& download) {
    if (!download.op.hash || *download.op.hash == ContentHash(download.streamed().sha256_hex)) {
        return true;
    }
    ++context.summary.skipped;
    context.keep_cursor = true;
    return false;
}

// Renames a received file, already on stable storage, into place, never over a file the engine
// does not know; gives the name it took in its folder.
[[nodiscard]] std::expected<std::string, SyncError> place_download(ExecutionContext& context,
                                                                   GroupedDownload& fetched) {
    const auto& op = fetched.op;
    auto& temporary = *fetched.temporary;
    const int dir = fetched.entry.parent;
    const std::string logical_name(file_name_of(op.path));
    std::string name = fetched.entry.disk_name;
    bool placed = false;
    if (const auto occupant = status_at(dir, name)) {
        if (TIRVA_TRY(may_replace(context, op.id, op.path, dir, name, *occupant,
                                  fetched.streamed().sha256_hex))) {
            if (::renameat(temporary.dir(), temporary.name().c_str(), dir, name.c_str()) != 0) {
                const int error = errno;
                return io_failure(op.path + ": " + os_error_text(error), error);
            }
            placed = true;
        } else {
            TIRVA_TRY(move_occupant_aside(context, dir, name, logical_name));
            name = logical_name;
        }
    }
    if (!placed) {
        TIRVA_TRY(rename_keeping_occupant(context, temporary.dir(), temporary.name(), dir, name,
                                          op.path));
    }
    temporary.keep();
    return name;
}

// The row of a placed download, with the status of the file now in place.
NodeRow downloaded_row(const ExecutionContext& context, const GroupedDownload& fetched,
                       const LocalFileStat& stat) {
    const auto& op = fetched.op;
    NodeRow row{.workspace_id = std::string(kDriveWorkspace),
                .remote_id = op.id.str(),
                .kind = NodeKind::File,
                .parent_remote_id = std::nullopt,
                .name = std::string(file_name_of(op.path)),
                .rel_path = op.path,
                // Without the server's hash, the hash of the bytes written.
                .content_hash = op.hash ? op.hash->text() : fetched.streamed().sha256_hex,
                .etag = fetched.streamed().etag,
                .file_id = std::nullopt,
                .local_size = std::nullopt,
                .local_mtime_ns = std::nullopt};
    if (const auto* node = item_tree_get(context.remote_tree, op.id)) {
        row.name = node->name;
        row.parent_remote_id = node->parent;
    }
    if (const auto etag = context.remote_etags.find(op.id)) row.etag = *etag;
    apply_stat(row, stat);
    return row;
}

// Downloads of consecutive plan operations, settled together: the group's files are received
// side by side, each into its temporary file with its writeback started; then they are brought
// to stable storage in one step, renamed into place in plan order, their folders are brought to
// stable storage in one more step, and the rows are written in one transaction. A row is written
// only once its file and the folder entry are on stable storage, so a crash leaves at most files
// without rows, which the next round finds already in place. A failure settles what comes before it
// in the plan, exactly as one download after the other would: a file received after it is dropped.
// The folders the group works in are opened once and closed when it is settled. Within a run of
// consecutive downloads of a plan, the files are received ahead of the groups by a prefetch, so
// that a group's files arrive while the group before it is settled; there, a full group's folders
// are brought to stable storage in the same step as the next group's files, and its rows are
// written then, before the next group is placed.
class DownloadGroup {
  public:
    // With `held`, a download that fails for a reason of its own item is left out, and the
    // group goes on; without, it ends the group like any failure.
    DownloadGroup(ExecutionContext& context, HeldBack* held)
        : context_(context), held_(held), folders_(context.files) {}

    bool full() const { return pending_.size() >= kMaxFiles; }
    bool in_run() const { return prefetch_.has_value(); }

    // Starts receiving the run of downloads that `ops` begins with; their `run_index`es, given
    // to `add`, count from 0 at its first.
    void start_run(std::span<const PlanOp> ops) {
        std::vector<ItemId> ids;
        for (const auto& op : ops) {
            const auto* next = std::get_if<Download>(&op);
            if (next == nullptr) break;
            ids.push_back(next->id);
        }
        prefetch_.emplace(context_.client, context_.files, std::move(ids), kReceivedAhead);
    }

    // Settles the group, then drops what the run's prefetch received beyond it.
    [[nodiscard]] std::expected<void, SyncError> end_run() {
        auto settled = settle();
        prefetch_.reset();
        return settled;
    }

    // Settles a full group of a run that goes on: its folder entries are made durable and its
    // rows written with the next group, or when the run ends.
    [[nodiscard]] std::expected<void, SyncError> settle_full() { return settle(true); }

    [[nodiscard]] std::expected<void, SyncError> add(const Download& op,
                                                     std::size_t run_index = 0) {
        auto prepared = prepare_download(context_, folders_, op, run_index, in_run());
        if (!prepared && left_out(op, prepared.error())) return {};
        if (!prepared) {
            // What comes before the failure is still received, placed and recorded.
            auto settled = settle();
            return settled ? std::unexpected(std::move(prepared.error())) : settled;
        }
        if (*prepared) pending_.push_back(std::move(**prepared));
        return {};
    }

    // Receives, places and records every download of the group, and records the group placed
    // before it. On a failure, the files before it are still recorded, and the failure is
    // returned. With `more_follow`, a group placed without failure is recorded by the next
    // settle.
    [[nodiscard]] std::expected<void, SyncError> settle(bool more_follow = false) {
        if (prefetch_) {
            take_prefetched();
        } else {
            receive_all(context_.client, pending_);
        }
        auto outcome = make_durable();
        if (outcome && placed_before_) outcome = record(*placed_before_);
        placed_before_.reset();
        if (!outcome) {
            // The files of this group are dropped unplaced, as they would be after a failure of
            // the group before it.
            pending_.clear();
            folders_ = OpenFolders(context_.files);
            return outcome;
        }
        PlacedGroup group{
            .folders = std::nullopt, .file_system = file_system(), .downloads = {}, .placed = {}};
        for (auto& download : pending_) {
            if (!*download.received) {
                outcome = std::unexpected(std::move(download.received->error()));
                break;
            }
            if (!content_as_described(context_, download)) continue;
            auto name = place_download(context_, download);
            if (!name && left_out(download.op, name.error())) continue;
            if (!name) {
                outcome = std::unexpected(std::move(name.error()));
                break;
            }
            group.placed.emplace_back(&download, std::move(*name));
        }
        // Temporary files not placed are removed, and the placed ones closed.
        for (auto& download : pending_) download.temporary.reset();
        // Moving the vector keeps the addresses `placed` holds.
        group.downloads = std::move(pending_);
        pending_.clear();
        group.folders.emplace(std::exchange(folders_, OpenFolders(context_.files)));
        if (more_follow && outcome) {
            placed_before_.emplace(std::move(group));
            return {};
        }
        // The first failure is the one returned; without synced folders nothing is recorded.
        const auto folders = folders_of(group);
        const auto [durable, error] = sync_together(folders.fds, group.file_system);
        std::expected<void, SyncError> recorded;
        if (durable < folders.fds.size()) {
            recorded = folder_failure(folders, durable, error);
        } else {
            recorded = record(group);
        }
        if (outcome && !recorded) outcome = std::move(recorded);
        return outcome;
    }

  private:
    // A group's downloads once placed, with the folders they are in, kept open until the group
    // is recorded.
    struct PlacedGroup {
        std::optional<OpenFolders> folders;
        int file_system;  // an open folder of the file system the group was written to
        std::vector<GroupedDownload> downloads;
        std::vector<std::pair<GroupedDownload*, std::string>> placed;  // and its name on disk
    };

    // The folders that received a file of a group, once each, with the path of the first file
    // placed in each (for a failure's text).
    struct GroupFolders {
        std::vector<int> fds;
        std::vector<const std::string*> first_paths;
    };

    // Every file of a group, and every one received ahead of it (up to two groups), keeps its
    // temporary file open until it is placed or dropped: at most 384 descriptors at once.
    static constexpr std::size_t kMaxFiles = 128;
    static constexpr std::size_t kReceivedAhead = 2 * kMaxFiles;

    // Takes the group's files from the prefetch in plan order, up to the first that failed.
    void take_prefetched() {
        for (auto& download : pending_) {
            auto received = prefetch_->take(download.run_index);
            if (received.temporary) download.temporary.emplace(std::move(*received.temporary));
            if (!received.streamed) {
                download.received = std::unexpected(std::move(received.streamed.error()));
                return;
            }
            download.received = std::move(*received.streamed);
        }
    }

    // The folder of the group's temporary files, opened before any of them was written: a sync
    // of its file system reports any failure to write them. -1 for a group with no file.
    int file_system() const {
        if (prefetch_) return prefetch_->temporaries_dir();
        return pending_.empty() ? -1 : pending_.front().temporary->dir();
    }

    bool left_out(const Download& op, const SyncError& error) {
        if (held_ == nullptr || !is_item_failure(error)) return false;
        leave_out_failed(context_, *held_, scope_of(context_, op), error);
        return true;
    }

    // Brings the folders of the group placed before this one, then the files received before
    // the first failure, to stable storage. A file that could not be synced takes the failure in
    // place of what it received; a folder that could not be synced is the failure returned.
    [[nodiscard]] std::expected<void, SyncError> make_durable() {
        auto before = placed_before_ ? folders_of(*placed_before_) : GroupFolders{};
        const std::size_t folders = before.fds.size();
        const auto received = std::ranges::find_if(
            pending_, [](const GroupedDownload& download) { return !*download.received; });
        std::vector<int> fds = before.fds;
        for (auto download = pending_.begin(); download != received; ++download) {
            fds.push_back(download->temporary->file());
        }
        const auto [durable, error] = sync_together(fds, file_system());
        if (durable < folders) return folder_failure(before, durable, error);
        if (durable < fds.size()) {
            pending_[durable - folders].received = io_failure(os_error_text(error), error);
        }
        return {};
    }

    static GroupFolders folders_of(const PlacedGroup& group) {
        GroupFolders folders;
        for (const auto& [fetched, name] : group.placed) {
            if (std::ranges::find(folders.fds, fetched->entry.parent) != folders.fds.end()) {
                continue;
            }
            folders.fds.push_back(fetched->entry.parent);
            folders.first_paths.push_back(&fetched->op.path);
        }
        return folders;
    }

    static std::unexpected<SyncError> folder_failure(const GroupFolders& folders,
                                                     std::size_t failed, int error) {
        return io_failure(*folders.first_paths[failed] + ": " + os_error_text(error));
    }

    // Brings the open files or folders `fds` of the group to stable storage. Several go in one
    // sync of the file system that holds them all (the group's temporary files are renamed
    // into its folders, so they share one); one is synced alone, so that it never waits for
    // what else is written to that file system. When the sync of the file system reports a
    // failure, each is synced alone in order, so that those before one that fails are still
    // durable. Gives how many, from the first, are durable, and the error that stopped the
    // next one.
    std::pair<std::size_t, int> sync_together(std::span<const int> fds, int file_system) const {
        const StableStorage& storage = context_.stable_storage;
        if (fds.size() > 1 && storage.sync_file_system(file_system)) {
            return {fds.size(), 0};
        }
        for (std::size_t index = 0; index < fds.size(); ++index) {
            if (auto synced = storage.sync(fds[index]); !synced) return {index, synced.error()};
        }
        return {fds.size(), 0};
    }

    [[nodiscard]] std::expected<void, SyncError> record(const PlacedGroup& group) {
        const auto& placed = group.placed;
        std::vector<NodeRow> rows;
        rows.reserve(placed.size());
        std::unordered_map<std::string, bool> folder_in_place;  // by path, looked at once each
        OpenFolders now(context_.files);                        // found from the root again
        for (const auto& [fetched, name] : placed) {
            const auto status = status_at(fetched->entry.parent, name);
            const auto folder = parent_rel_path(fetched->op.path);
            auto in_place = folder_in_place.find(folder);
            if (in_place == folder_in_place.end()) {
                in_place =
                    folder_in_place.emplace(folder, group.folders->still_at(folder, now)).first;
            }
            if (!status || !in_place->second) {
                // Its folder was moved or trashed meanwhile, and the file went with it, unseen:
                // it is not recorded as synced, so a deletion of the folder cannot take the
                // server's version.
                refuse_for_safety(context_);
                context_.needs_rerun = true;
                continue;
            }
            const auto stat = local_file_stat(*status);
            context_.watch.note_self_write(fetched->op.path,
                                           SelfWriteStamp{SelfWriteStamp::Written{
                                               stat.size.value_or(0), stat.mtime_ns.value_or(0)}});
            rows.push_back(downloaded_row(context_, *fetched, stat));
        }
        if (rows.empty()) return {};
        TIRVA_TRY(into_sync(context_.store.batch([&](StoreBatch& batch) -> StoreResult<void> {
            for (const auto& row : rows) TIRVA_TRY(batch.upsert_node(row));
            return {};
        })));
        context_.summary.downloaded += rows.size();
        return {};
    }

    ExecutionContext& context_;
    HeldBack* held_;
    OpenFolders folders_;
    std::optional<DownloadPrefetch> prefetch_;  // within a run of downloads
    std::optional<PlacedGroup> placed_before_;  // placed, not yet recorded
    std::vector<GroupedDownload> pending_;      // dropped before the folders they are in
};

[[nodiscard]] std::expected<void, SyncError> download(ExecutionContext& context,
                                                      const Download& op) {
    DownloadGroup group(context, nullptr);
    TIRVA_TRY(group.add(op));
    return group.settle();
}

[[nodiscard]] std::expected<void, SyncError> upload(ExecutionContext& context, const Upload& op) {
    const std::string name(file_name_of(op.path));
    const auto parent_path = parent_rel_path(op.path);
    std::optional<std::string> parent_id;
    if (!parent_path.empty()) {
        const auto parent = context.folder_id_by_path.find(parent_path);
        if (parent == context.folder_id_by_path.end()) {
            // Its folder is not on the server (yet): never send it to the drive's root instead.
            ++context.summary.skipped;
            context.needs_rerun = true;
            return {};
        }
        parent_id = parent->second;
    }
    std::optional<std::string> node_id;
    std::optional<std::string> expected_etag;
    if (!op.new_item) {
        node_id = op.id;
        if (const auto row = context.base_rows.find(op.id)) {
            expected_etag = std::string(context.base_rows.etag(*row));
        }
    }
    const auto payload =
        serialize_upload_op_payload(UploadOpPayload{.rel_path = op.path,
                                                    .name = name,
                                                    .parent_id = parent_id,
                                                    .node_id = node_id,
                                                    .if_match_etag = expected_etag});
    const auto op_id = TIRVA_TRY(into_sync(
        context.store.journal_op_enqueue(kDriveWorkspace, kUploadOpKind, op.id, payload)));

    auto uploaded = upload_file(context.client, context.files, op.path, name, parent_id, node_id,
                                expected_etag);
    if (!uploaded) {
        if (const auto* io = std::get_if<UploadIoError>(&uploaded.error())) {
            auto failure = io_failure(io->message, io->os_error);
            // The file could not be opened: nothing reached the server, and the op must not
            // hold up the passes that follow.
            if (is_item_failure(failure.error())) {
                TIRVA_TRY(into_sync(context.store.journal_op_delete(kDriveWorkspace, op_id)));
            }
            return failure;
        }
        const auto& error = std::get<api::ApiError>(uploaded.error());
        if (!is_conflict(error)) return api_failure(error);
        TIRVA_TRY(into_sync(context.store.journal_op_delete(kDriveWorkspace, op_id)));
        // A restore the server refused keeps no row: the server deleted that node, and the
        // next round sends the file as a new item.
        if (op.new_item) TIRVA_TRY(into_sync(context.store.remove_node(kDriveWorkspace, op.id)));
        count_conflict(context);
        return {};
    }
    const auto& node = uploaded->node;
    if (op.new_item) context.created_ids[op.id] = node.id;
    const UploadOpResult result = upload_result_of(node, op.path);
    TIRVA_TRY(into_sync(context.store.journal_op_record_result(
        kDriveWorkspace, op_id, serialize_upload_op_result(result))));

    LocalFileStat stat;
    if (auto entry = context.files.locate(op.path, false); entry && entry->status) {
        stat = local_file_stat(*entry->status);
        if (stat != uploaded->stat_at_open) stat = changed_since_upload(stat, node.size_bytes);
    }
    const NodeRow row = uploaded_file_row(result, stat);
    const auto provisional_path = op.new_item ? std::optional(op.path) : std::nullopt;
    // A restore gets a new node: the row of the old id goes with the op.
    const auto replaced = op.new_item ? std::optional(op.id.str()) : std::nullopt;
    TIRVA_TRY(into_sync(context.store.journal_op_finalize(row, provisional_path, op_id, replaced)));
    ++context.summary.uploaded;
    return {};
}

// Before a local item goes to a temporary name: where the plan takes it from there, or that it
// deletes it there.
[[nodiscard]] std::expected<void, SyncError> record_local_intent(ExecutionContext& context,
                                                                 const MoveLocal& op) {
    const auto next = context.intents.after_temporary.find(op.id);
    const TreeNode* node = item_tree_get(context.local_tree, op.id);
    if (next == context.intents.after_temporary.end() || node == nullptr) return {};
    MoveIntent intent{.side = MoveIntent::Side::Local,
                      .temp_name = *op.to_name,
                      .from_parent = std::optional<std::string>(node->parent),
                      .from_name = node->name.str(),
                      .to_parent = std::nullopt,
                      .to_name = std::nullopt};
    if (const auto* then = std::get_if<MoveLocal>(next->second)) {
        intent.to_parent =
            new_parent_id(context, then->to_parent, std::optional<std::string>(node->parent));
        intent.to_name =
            common::to_nfc(then->to_name ? std::string_view(*then->to_name) : node->name.view());
    }
    return record_intent(context, op.id.str(), intent);
}

// A row's name and parent are the server's. A local move that follows the server takes them
// on; one the server has not made (a temporary name of a cycle, a name given to settle a clash,
// which a later request of the plan sends) leaves them, so that a round that stops or is
// refused before the server has it sees the difference again and finishes the move.
void record_server_place(const ExecutionContext& context, const MoveLocal& op, NodeRow& row) {
    const std::string name = op.to_name.value_or(row.name);
    const auto parent = new_parent_id(context, op.to_parent, row.parent_remote_id);
    const TreeNode* on_server = item_tree_get(context.remote_tree, op.id);
    if (on_server == nullptr || on_server->name != name || on_server->parent != parent) return;
    row.name = name;
    row.parent_remote_id = parent;
}

[[nodiscard]] std::expected<void, SyncError> move_local(ExecutionContext& context,
                                                        const MoveLocal& op) {
    const auto to_path = move_destination(context, op);

    if (context.files.blocked(to_path)) {
        refuse_for_safety(context);
        return {};
    }
    if (is_temporary(op.to_name)) TIRVA_TRY(record_local_intent(context, op));
    auto source = context.files.locate(op.from_path, false);
    auto destination = context.files.locate(to_path, true);
    if (!destination) return io_failure(destination.error());
    const std::optional<struct stat> moved = source ? source->status : std::optional<struct stat>();
    context.watch.note_self_write(op.from_path, SelfWriteStamp{SelfWriteStamp::Removed{}});
    context.watch.note_self_write(to_path, stamp_of(moved));
    const bool same_entry = moved && destination->status &&
                            destination->status->st_ino == moved->st_ino &&
                            destination->status->st_dev == moved->st_dev;
    if (moved && !same_entry) {
        TIRVA_TRY(rename_keeping_occupant(context, source->parent.get(), source->disk_name,
                                          destination->parent.get(),
                                          std::string(file_name_of(to_path)), to_path));
    }

    const bool is_folder = kind_of(context, op.id) == NodeKind::Folder;
    // The rows below a moved folder, each with its new path; listed before the batch.
    std::vector<std::pair<std::string, NodeRow>> below;  // old path, row at its new path
    if (is_folder) {
        const auto prefix = op.from_path + "/";
        for (auto& row : TIRVA_TRY(into_sync(context.store.list_nodes(kDriveWorkspace)))) {
            if (!row.rel_path.starts_with(prefix)) continue;
            auto old_path =
                std::exchange(row.rel_path, to_path + "/" + row.rel_path.substr(prefix.size()));
            below.emplace_back(std::move(old_path), std::move(row));
        }
    }
    // The item's row and the rows below it follow the move together. An item this plan
    // created on the server has its row under the id the server gave it.
    TIRVA_TRY(into_sync(context.store.batch([&](StoreBatch& batch) -> StoreResult<void> {
        if (auto row =
                TIRVA_TRY(batch.get_node(kDriveWorkspace, resolve_remote_id(context, op.id)))) {
            row->rel_path = to_path;
            record_server_place(context, op, *row);
            TIRVA_TRY(batch.upsert_node(*row));
        }
        for (const auto& [old_path, row] : below) TIRVA_TRY(batch.upsert_node(row));
        return {};
    })));
    context.path_by_id[op.id] = to_path;
    if (is_folder) {
        context.folder_id_by_path.erase(op.from_path);
        // A folder this plan restored on the server is known there by its new id.
        context.folder_id_by_path[to_path] = resolve_remote_id(context, op.id);
        for (const auto& [old_path, row] : below) {
            if (row.kind == NodeKind::Folder) {
                context.folder_id_by_path.erase(old_path);
                context.folder_id_by_path[row.rel_path] = row.remote_id;
            }
            context.path_by_id[row.remote_id] = row.rel_path;
        }
    }
    if (!is_temporary(op.to_name)) TIRVA_TRY(forget_intent(context, op.id.str()));
    ++context.summary.moved;
    return {};
}

// Where the item is on the server as the round read it, or as its row last recorded it.
std::optional<std::pair<std::optional<ItemId>, std::string>> server_place(
    const ExecutionContext& context, const ItemId& id, const std::string& remote_id) {
    if (const TreeNode* node = item_tree_get(context.remote_tree, id)) {
        return std::pair(node->parent, node->name.str());
    }
    if (const auto row = context.base_rows.find(remote_id)) {
        const auto parent = context.base_rows.parent_remote_id(*row);
        return std::pair(parent ? std::optional<ItemId>(*parent) : std::nullopt,
                         std::string(context.base_rows.name(*row)));
    }
    return std::nullopt;
}

// Renames and moves the item on the server, one request each. With both, the item passes
// through its new name in its old folder or, when a sibling holds that name there, through its
// old name in its new folder; when both are held, through a name of its own (its id after the
// prefix of temporary names) in its old folder, with its intended place recorded until the last
// request has settled.
[[nodiscard]] std::expected<void, SyncError> rename_and_move(ExecutionContext& context,
                                                             const std::string& remote_id,
                                                             const MoveRemote& op) {
    using Step = std::expected<void, api::ApiError>;
    const bool moves = !std::holds_alternative<ParentUnchanged>(op.to_parent);
    const auto rename_to = [&](const std::string& name) -> Step {
        TIRVA_TRY(context.client.rename_node(remote_id, name));
        return {};
    };
    const auto rename = [&]() -> Step { return op.to_name ? rename_to(*op.to_name) : Step(); };
    const auto move = [&]() -> Step {
        if (!moves) return {};
        TIRVA_TRY(context.client.move_node(remote_id,
                                           new_parent_id(context, op.to_parent, std::nullopt)));
        return {};
    };
    const auto taken = [](const Step& result) {
        return !result && result.error().kind() == api::ApiError::Kind::Conflict;
    };
    auto renamed = rename();
    if (renamed) return into_sync(move());
    if (!moves || !taken(renamed)) return into_sync(std::move(renamed));
    auto moved = move();
    if (moved) return into_sync(rename());
    if (!taken(moved)) return into_sync(std::move(moved));

    if (const auto from = server_place(context, op.id, remote_id)) {
        TIRVA_TRY(record_intent(
            context, remote_id,
            MoveIntent{.side = MoveIntent::Side::Server,
                       .temp_name = std::string(kTemporaryNamePrefix) + remote_id,
                       .from_parent = std::optional<std::string>(from->first),
                       .from_name = from->second,
                       .to_parent = new_parent_id(context, op.to_parent, std::nullopt),
                       .to_name = op.to_name}));
    }
    if (auto aside = rename_to(std::string(kTemporaryNamePrefix) + remote_id); !aside) {
        TIRVA_TRY(forget_intent(context, remote_id));
        return api_failure(std::move(aside.error()));
    }
    // A failure from here on leaves the intent for the next pass to finish or undo.
    TIRVA_TRY(into_sync(move()));
    TIRVA_TRY(into_sync(rename()));
    return forget_intent(context, remote_id);
}

[[nodiscard]] std::expected<void, SyncError> move_remote(ExecutionContext& context,
                                                         const MoveRemote& op) {
    const auto remote_id = resolve_remote_id(context, op.id);
    if (auto done = rename_and_move(context, remote_id, op); !done) {
        const auto* refused = std::get_if<api::ApiError>(&done.error().value);
        if (refused == nullptr || !is_conflict(*refused)) return std::unexpected(done.error());
        count_conflict(context);
        return {};
    }
    const bool is_folder = kind_of(context, op.id) == NodeKind::Folder;
    // A name given on both sides moves the item locally first.
    const std::optional<std::string> path = current_local_path(context, op.id);
    TIRVA_TRY(into_sync(context.store.batch([&](StoreBatch& batch) -> StoreResult<void> {
        auto row = TIRVA_TRY(batch.get_node(kDriveWorkspace, remote_id));
        if (!row) return {};
        if (op.to_name) row->name = *op.to_name;
        row->parent_remote_id = new_parent_id(context, op.to_parent, row->parent_remote_id);
        if (path) row->rel_path = *path;
        return batch.upsert_node(*row);
    })));
    if (path) {
        context.path_by_id[remote_id] = *path;
        if (is_folder) {
            std::erase_if(context.folder_id_by_path,
                          [&](const auto& entry) { return entry.second == remote_id; });
            context.folder_id_by_path[*path] = remote_id;
        }
    }
    ++context.summary.moved;
    return {};
}

// Moves the entry into the internal trash under the sync root.
[[nodiscard]] FileResult<void> move_to_internal_trash(const ExecutionContext& context,
                                                      const LocatedEntry& entry) {
    const auto trash = TIRVA_TRY(context.files.open_dir(kInternalTrash, true));
    auto id = common::uuid_v4();
    if (!id) return std::unexpected(FileError{std::move(id.error())});
    const auto name = *id + "-" + common::utf8_lossy(entry.disk_name);
    auto moved = rename_no_replace(entry.parent.get(), entry.disk_name, trash.get(), name);
    if (!moved) return std::unexpected(FileError{os_error_text(moved.error()), moved.error()});
    return {};
}

// Whether the entry is the one the row records, as the row last saw it: the same identity and,
// for a file, the same size and time. A file edited since (the round's scan included) is not.
bool is_recorded_state(const NodeRow& row, const struct stat& status) {
    const auto now = local_file_stat(status);
    if (row.file_id && row.file_id != now.file_id) return false;
    if (!S_ISREG(status.st_mode)) return true;
    return (!row.local_size || row.local_size == static_cast<std::int64_t>(*now.size)) &&
           (!row.local_mtime_ns || row.local_mtime_ns == now.mtime_ns);
}

// Whether the folder at `rel` still holds something a scan would sync. The plan deletes a
// folder's items before the folder, so what is left is an item kept back (edited since the
// round looked) or one made since; names never synced and links do not count.
[[nodiscard]] std::expected<bool, SyncError> holds_an_item(const ExecutionContext& context,
                                                           const std::string& rel) {
    auto dir = context.files.open_dir(rel, false);
    if (!dir) return io_failure(dir.error());
    auto names = entry_names(dir->get());
    if (!names) return io_failure(rel + ": " + names.error());
    return std::ranges::any_of(*names, [&](const std::string& name) {
        const auto status = status_at(dir->get(), name);
        return status && !S_ISLNK(status->st_mode) && common::is_valid_utf8(name) &&
               is_syncable_name(common::to_nfc(name));
    });
}

[[nodiscard]] std::expected<void, SyncError> delete_local(ExecutionContext& context,
                                                          const DeleteLocal& op) {
    context.watch.note_self_write(op.path, SelfWriteStamp{SelfWriteStamp::Removed{}});
    // A path that cannot be reached without a link, and a link itself, are left alone.
    auto entry = context.files.locate(op.path, false);
    if (entry && entry->exists() && !S_ISLNK(entry->status->st_mode)) {
        // Something else than the item the store knows stands there now: keep it.
        const auto row = TIRVA_TRY(into_sync(context.store.get_node(kDriveWorkspace, op.id)));
        const bool holds_unseen = entry->is_dir() && TIRVA_TRY(holds_an_item(context, op.path));
        if ((row && !is_recorded_state(*row, *entry->status)) || holds_unseen) {
            refuse_for_safety(context);
            context.needs_rerun = true;
            return {};
        }
        // The trash takes a path: it must still name the folder the plan was made from.
        TIRVA_TRY(context.root.verify());
        const auto absolute =
            context.files.disk_path(op.path).value_or(context.files.root() / op.path);
        if (auto trashed = context.trash.move_to_trash(absolute); !trashed) {
            fmt::print(stderr,
                       "zavik-sync-core: moving {} to the system trash failed ({}); using the "
                       "internal durable trash directory instead\n",
                       absolute.string(), trashed.error());
            if (auto kept = move_to_internal_trash(context, *entry); !kept) {
                fmt::print(stderr,
                           "zavik-sync-core: internal trash fallback ALSO failed for {}: {} — "
                           "leaving the file in place, never hard-deleting\n",
                           absolute.string(), kept.error().message);
                return io_failure("could not trash or relocate " + absolute.string(),
                                  kept.error().os_error);
            }
        }
    }
    TIRVA_TRY(into_sync(context.store.remove_node(kDriveWorkspace, op.id)));
    context.path_by_id.erase(op.id);
    context.folder_id_by_path.erase(op.path);
    TIRVA_TRY(forget_intent(context, op.id.str()));
    ++context.summary.deleted;
    return {};
}

[[nodiscard]] std::expected<void, SyncError> delete_remote(ExecutionContext& context,
                                                           const DeleteRemote& op) {
    const auto remote_id = resolve_remote_id(context, op.id);
    // Something the round has not seen would go with it: keep it, and let the next round,
    // which sees the change, decide again.
    if (TIRVA_TRY(context.server_changes.touched_at_or_below(context.client, remote_id))) {
        count_conflict(context);
        return {};
    }
    // A folder swapped at the root's path is no reason to delete anything on the server.
    TIRVA_TRY(context.root.verify());
    auto deleted = context.client.delete_node(remote_id);
    if (!deleted && deleted.error().kind() == api::ApiError::Kind::Conflict) {
        count_conflict(context);
        return {};
    }
    if (!deleted && deleted.error().kind() != api::ApiError::Kind::Deleted) {
        return api_failure(deleted.error());
    }
    TIRVA_TRY(into_sync(context.store.remove_node(kDriveWorkspace, remote_id)));
    if (deleted) {
        ++context.summary.deleted;
    } else {
        ++context.summary.conflicts;  // already gone: nothing left to settle
    }
    return {};
}

[[nodiscard]] std::expected<void, SyncError> rename_local(ExecutionContext& context,
                                                          const RenameLocal& op) {
    const auto new_path = join_rel_path(parent_rel_path(op.path), op.new_name);
    auto source = context.files.locate(op.path, false);
    if (!source) return io_failure(source.error());
    if (!source->exists()) return io_failure(op.path + ": " + os_error_text(ENOENT));
    context.watch.note_self_write(op.path, SelfWriteStamp{SelfWriteStamp::Removed{}});
    context.watch.note_self_write(new_path, stamp_of(source->status));
    TIRVA_TRY(rename_keeping_occupant(context, source->parent.get(), source->disk_name,
                                      source->parent.get(), std::string(file_name_of(new_path)),
                                      new_path));
    TIRVA_TRY(into_sync(context.store.upsert_local_pending(kDriveWorkspace, new_path, op.copy_id)));
    context.path_by_id[op.copy_id] = new_path;
    ++context.summary.conflicts;
    return {};
}

// Notes, for each local item the plan moves to a temporary name, the operation that takes it on
// from there, so that its intent can be recorded before it goes.
void note_moves_through_temporary_names(ExecutionContext& context,
                                        std::span<const reconcile::PlanOp> ops) {
    std::unordered_set<ItemId> waiting;  // at a temporary name, its next operation not yet seen
    for (const auto& op : ops) {
        if (const auto* move = std::get_if<MoveLocal>(&op)) {
            if (waiting.erase(move->id) > 0) context.intents.after_temporary[move->id] = &op;
            if (is_temporary(move->to_name)) waiting.insert(move->id);
        } else if (const auto* deletion = std::get_if<DeleteLocal>(&op)) {
            if (waiting.erase(deletion->id) > 0)
                context.intents.after_temporary[deletion->id] = &op;
        }
    }
}

}  // namespace

namespace {

void take_stored_path(ExecutionContext& context, std::string_view remote_id, NodeKind kind,
                      std::string_view rel_path) {
    std::string& path = context.path_by_id[ItemId(remote_id)];
    if (kind == NodeKind::Folder) {
        const auto earlier = context.folder_id_by_path.find(path);
        if (earlier != context.folder_id_by_path.end() && earlier->second == remote_id) {
            context.folder_id_by_path.erase(earlier);
        }
        context.folder_id_by_path[std::string(rel_path)] = remote_id;
    }
    path = rel_path;
}

}  // namespace

void take_stored_paths(ExecutionContext& context, const BaseRows& rows) {
    for (BaseRows::Index row = 0; row < rows.size(); ++row) {
        take_stored_path(context, rows.remote_id(row), rows.kind(row), rows.rel_path(row));
    }
}

void take_stored_paths(ExecutionContext& context, const std::vector<NodeRow>& rows) {
    for (const auto& row : rows) take_stored_path(context, row.remote_id, row.kind, row.rel_path);
}

std::string resolve_remote_id(const ExecutionContext& context, const ItemId& id) {
    const auto found = context.created_ids.find(id);
    return found == context.created_ids.end() ? id.str() : found->second;
}

std::expected<void, SyncError> execute_plan(ExecutionContext& context,
                                            std::span<const reconcile::PlanOp> ops) {
    note_moves_through_temporary_names(context, ops);
    HeldBack held;
    DownloadGroup downloads(context, &held);
    const auto touches_held = [&](const PlanOp& op) {
        if (held.empty()) return false;
        const OpScope scope = scope_of(context, op);
        if (!held.touches(scope, context.local_tree, context.remote_tree)) return false;
        leave_out(context, held, scope);
        return true;
    };
    NewFolderRows folder_rows(context);
    std::size_t run_start = 0;  // the index of the first download of the current run
    for (std::size_t index = 0; index < ops.size(); ++index) {
        const auto& op = ops[index];
        const auto* download = std::get_if<Download>(&op);
        const auto* new_folder = std::get_if<CreateLocalFolder>(&op);
        if (new_folder == nullptr) TIRVA_TRY(folder_rows.write());
        if (download == nullptr) {
            // Not while the folders before a run already started are made.
            if (!downloads.in_run() || index >= run_start) TIRVA_TRY(downloads.end_run());
            if (new_folder != nullptr && !downloads.in_run()) {
                // A run of downloads right after these folders starts being received now.
                const auto folders_end = std::ranges::find_if(
                    ops.begin() + static_cast<std::ptrdiff_t>(index), ops.end(),
                    [](const PlanOp& next) {
                        return !std::holds_alternative<CreateLocalFolder>(next);
                    });
                if (folders_end != ops.end() && std::holds_alternative<Download>(*folders_end)) {
                    run_start = static_cast<std::size_t>(folders_end - ops.begin());
                    downloads.start_run(ops.subspan(run_start));
                }
            }
        } else if (!downloads.in_run()) {
            run_start = index;
            downloads.start_run(ops.subspan(index));
        }
        if (touches_held(op)) continue;
        if (download != nullptr) {
            TIRVA_TRY(downloads.add(*download, index - run_start));
            if (downloads.full()) TIRVA_TRY(downloads.settle_full());
            continue;
        }
        std::expected<void, SyncError> done;
        if (new_folder != nullptr) {
            auto made = make_local_folder(context, *new_folder);
            if (made && *made) folder_rows.add(std::move(**made));
            // The rows of the folders made before a failure are written first.
            if (!made) TIRVA_TRY(folder_rows.write());
            if (!made) done = std::unexpected(std::move(made.error()));
        } else {
            done = execute_actions(context, op);
        }
        if (!done) {
            if (!is_item_failure(done.error())) return done;
            leave_out_failed(context, held, scope_of(context, op), done.error());
        }
    }
    TIRVA_TRY(folder_rows.write());
    return downloads.end_run();
}

}  // namespace tirva::sync

namespace tirva::sync {

std::expected<void, SyncError> execute_actions(ExecutionContext& context,
                                               const reconcile::PlanOp& op) {
    return std::visit(
        [&](const auto& action) -> std::expected<void, SyncError> {
            using Action = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Action, CreateLocalFolder>) {
                return create_local_folder(context, action);
            } else if constexpr (std::is_same_v<Action, CreateRemoteFolder>) {
                return create_remote_folder(context, action);
            } else if constexpr (std::is_same_v<Action, Download>) {
                return download(context, action);
            } else if constexpr (std::is_same_v<Action, Upload>) {
                return upload(context, action);
            } else if constexpr (std::is_same_v<Action, MoveLocal>) {
                return move_local(context, action);
            } else if constexpr (std::is_same_v<Action, MoveRemote>) {
                return move_remote(context, action);
            } else if constexpr (std::is_same_v<Action, DeleteLocal>) {
                return delete_local(context, action);
            } else if constexpr (std::is_same_v<Action, DeleteRemote>) {
                return delete_remote(context, action);
            } else {
                return rename_local(context, action);
            }
        },
        op);
}

}  // namespace tirva::sync
