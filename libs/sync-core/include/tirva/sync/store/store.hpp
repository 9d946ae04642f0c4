// The sync store: one SQLite database per account holding the synced workspaces, the mirrored
// nodes, the provisional ids of local-only items and the operation journal.
// Every method runs synchronously on the calling thread under the connection's mutex; an
// exception escaping a method's work becomes StoreError Join and poisons the store.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/sync/store/base_rows.hpp"
#include "tirva/sync/store/op_row.hpp"
#include "tirva/sync/store/rows.hpp"
#include "tirva/sync/store/store_error.hpp"

namespace tirva::sync {

class ConnectionCell;
class KeptNodeRows;
class SqliteConnection;
class Store;

// The row reads and writes of one Store::batch, all inside its transaction. It exists only
// while the batch's work runs.
class StoreBatch {
  public:
    [[nodiscard]] StoreResult<std::optional<NodeRow>> get_node(std::string_view workspace_id,
                                                               std::string_view remote_id);
    [[nodiscard]] StoreResult<void> upsert_node(const NodeRow& row);
    [[nodiscard]] StoreResult<void> remove_node(std::string_view workspace_id,
                                                std::string_view remote_id);
    [[nodiscard]] StoreResult<std::optional<std::string>> get_local_pending(
        std::string_view workspace_id, std::string_view rel_path);
    [[nodiscard]] StoreResult<void> upsert_local_pending(std::string_view workspace_id,
                                                         std::string_view rel_path,
                                                         std::string_view item_id);
    // Forgets a provisional id that an item gave up for a server id: its `local_pending` row and
    // every journal op of it.
    [[nodiscard]] StoreResult<void> retire_provisional_id(std::string_view workspace_id,
                                                          std::string_view item_id);

  private:
    friend class Store;
    StoreBatch(SqliteConnection& db, KeptNodeRows* kept) : db_(db), kept_(kept) {}

    SqliteConnection& db_;
    KeptNodeRows* kept_;  // brought up to date with each row write; null when none are kept
};

[[nodiscard]] StoreResult<Store> open_store(const std::filesystem::path& path);

class Store {
  public:
    // Workspaces. A row is created by the first upsert_workspace or set_workspace_selected for
    // its id; upsert_workspace refreshes name and root and keeps cursor and selected.
    [[nodiscard]] StoreResult<void> upsert_workspace(std::string_view id, std::string_view name,
                                                     std::string_view local_root);
    [[nodiscard]] StoreResult<std::optional<WorkspaceRow>> get_workspace(std::string_view id);
    [[nodiscard]] StoreResult<void> set_workspace_cursor(std::string_view id,
                                                         const std::optional<std::string>& cursor);
    [[nodiscard]] StoreResult<void> set_workspace_selected(std::string_view id, bool selected);
    // Records which folder the workspace's rows describe.
    [[nodiscard]] StoreResult<void> set_workspace_root(std::string_view id,
                                                       const RootIdentity& identity);
    // Forgets what the workspace knows of its former sync root and records `identity` as its
    // root, in one transaction: its node rows, provisional ids and journal ops are deleted and
    // its cursor cleared. The rest of the workspace row (name, path, selected) stays.
    [[nodiscard]] StoreResult<void> reset_workspace_state(std::string_view id,
                                                          const RootIdentity& identity);

    // Runs `work` in one transaction: the rows it writes through its batch are all kept, or
    // none when the work or the commit fails (the work's failure is returned). Made durable once,
    // at the commit. Many row writes of one step go in one batch; a batch never waits for the
    // server. The store is held for its whole run: the work reaches the store only through its
    // batch, never through the store's own methods.
    [[nodiscard]] StoreResult<void> batch(
        const std::function<StoreResult<void>(StoreBatch&)>& work);

    // Mirrored nodes. list_nodes returns every row of the workspace, in ascending byte order of
    // remote_id, or fails as a whole.
    [[nodiscard]] StoreResult<std::vector<NodeRow>> list_nodes(std::string_view workspace_id);
    // The same rows, compact (what a round holds), or the failure list_nodes would give.
    // Rows kept in memory are given as they are held, not copied.
    [[nodiscard]] StoreResult<std::shared_ptr<const BaseRows>> list_base_rows(
        std::string_view workspace_id);
    // From now on the rows of the last workspace listed are kept in memory: every row write of
    // this store updates them in the same step, and they are read again only when another
    // connection wrote to the database since. Shared by every copy of this store.
    void keep_node_rows();
    // Forgets the rows kept in memory (after a failed pass); the next listing reads them.
    void drop_kept_rows();
    // Whether rows are kept in memory now.
    [[nodiscard]] bool holds_kept_rows();
    [[nodiscard]] StoreResult<bool> has_nodes(std::string_view workspace_id);
    // Gives the workspace's rows as stamps to `visit`, in ascending byte order of `rel_path`,
    // until it returns false; true when every row was given. Reads only the stamps' columns.
    [[nodiscard]] StoreResult<bool> visit_node_stamps(
        std::string_view workspace_id, const std::function<bool(const NodeStamp&)>& visit);
    [[nodiscard]] StoreResult<std::optional<NodeRow>> get_node(std::string_view workspace_id,
                                                               std::string_view remote_id);
    [[nodiscard]] StoreResult<void> upsert_node(const NodeRow& row);
    // Writes every row in one transaction: all of them or none; nothing for an empty list.
    [[nodiscard]] StoreResult<void> upsert_nodes(const std::vector<NodeRow>& rows);
    [[nodiscard]] StoreResult<void> remove_node(std::string_view workspace_id,
                                                std::string_view remote_id);

    // Provisional ids of local items the server does not know yet.
    [[nodiscard]] StoreResult<std::optional<std::string>> get_local_pending(
        std::string_view workspace_id, std::string_view rel_path);
    [[nodiscard]] StoreResult<void> upsert_local_pending(std::string_view workspace_id,
                                                         std::string_view rel_path,
                                                         std::string_view item_id);

    // The operation journal. enqueue returns the id of the op already waiting for the same
    // workspace, kind and item (keeping its payload), or of a new pending op.
    [[nodiscard]] StoreResult<std::string> journal_op_enqueue(std::string_view workspace_id,
                                                              std::string_view kind,
                                                              std::string_view item_key,
                                                              std::string_view payload);
    [[nodiscard]] StoreResult<void> journal_op_mark_in_flight(std::string_view workspace_id,
                                                              std::string_view op_id);
    [[nodiscard]] StoreResult<void> journal_op_record_result(std::string_view workspace_id,
                                                             std::string_view op_id,
                                                             std::string_view result);
    [[nodiscard]] StoreResult<void> journal_op_delete(std::string_view workspace_id,
                                                      std::string_view op_id);
    // Settles an accepted upload in one transaction: writes the node row, drops the provisional
    // id at `provisional_path` (when given) and deletes the op; all of it or nothing. The row of
    // `replaced_remote_id` (an item the upload recreated under a new id) goes in it too.
    [[nodiscard]] StoreResult<void> journal_op_finalize(
        const NodeRow& row, const std::optional<std::string>& provisional_path,
        std::string_view op_id,
        const std::optional<std::string>& replaced_remote_id = std::nullopt);
    // Pending and in-flight ops of the workspace, oldest insertion first.
    [[nodiscard]] StoreResult<std::vector<OpRow>> journal_pending_ops(
        std::string_view workspace_id);

  private:
    friend StoreResult<Store> open_store(const std::filesystem::path& path);
    explicit Store(std::shared_ptr<ConnectionCell> cell) : cell_(std::move(cell)) {}

    std::shared_ptr<ConnectionCell> cell_;
};

// Opens (creating when missing) the database at `path`, brings its schema up to date and
// returns the store. The directory must exist; a file that is not a database is left as is.
// An exception escaping the open becomes StoreError Join.
[[nodiscard]] StoreResult<Store> open_store(const std::filesystem::path& path);

}  // namespace tirva::sync
