// Store::visit_node_stamps: the few columns of every node row that tell whether the folder
// still looks as the store recorded it, read in path order without building whole rows.
#include <string>

#include "connection_cell.hpp"
#include "tirva/common/try.hpp"
#include "tirva/sync/store/store.hpp"
#include "unix_nanos_text.hpp"

namespace tirva::sync {
namespace {

// The name check compares characters at the path's end: '/' and the name, or the whole path.
// "+workspace_id" keeps the workspace indexes out: one pass over the table, then one sort, costs
// less than a lookup of every row through an index.
constexpr std::string_view kNodeStamps =
    "SELECT rel_path, kind, file_id, local_size, local_mtime_ns, content_hash IS NOT NULL, "
    "CASE WHEN parent_remote_id IS NULL THEN rel_path = name "
    "ELSE substr(rel_path, -length(name) - 1) = '/' || name END, "
    "remote_id, parent_remote_id FROM nodes WHERE +workspace_id = ?1 ORDER BY rel_path";

[[nodiscard]] StoreResult<void> read_stamp(const SqliteStatement& query, NodeStamp& stamp) {
    std::string kind;
    std::optional<std::string> mtime_text;
    std::int64_t has_hash = 0;
    std::int64_t named_by_path = 0;
    TIRVA_TRY(RowReader(query)
                  .text(0, stamp.rel_path)
                  .text(1, kind)
                  .optional_text(2, stamp.file_id)
                  .optional_integer(3, stamp.local_size)
                  .optional_text(4, mtime_text)
                  .integer(5, has_hash)
                  .integer(6, named_by_path)
                  .text(7, stamp.remote_id)
                  .optional_text(8, stamp.parent_remote_id)
                  .outcome());
    stamp.kind = node_kind_from_text(kind);
    stamp.local_mtime_ns.reset();
    if (mtime_text) stamp.local_mtime_ns = parse_unix_nanos(*mtime_text);
    stamp.has_hash = has_hash != 0;
    stamp.named_by_path = named_by_path != 0;
    return {};
}

}  // namespace

StoreResult<bool> Store::visit_node_stamps(std::string_view workspace_id,
                                           const std::function<bool(const NodeStamp&)>& visit) {
    return cell_->run([&](SqliteConnection& db) -> StoreResult<bool> {
        auto query = TIRVA_TRY(db.cached(kNodeStamps));
        query->bind_text(1, workspace_id);
        NodeStamp stamp;
        while (TIRVA_TRY(query->step())) {
            TIRVA_TRY(read_stamp(*query, stamp));
            if (!visit(stamp)) return false;
        }
        return true;
    });
}

}  // namespace tirva::sync
