#include "kept_node_rows.hpp"

namespace tirva::sync {

std::optional<std::vector<NodeRow>> KeptNodeRows::rows(std::string_view workspace_id,
                                                       std::int64_t data_version) const {
    if (workspace_ != workspace_id || data_version != data_version_) return std::nullopt;
    std::vector<NodeRow> rows;
    rows.reserve(by_id_.size());
    for (const auto& [id, row] : by_id_) rows.push_back(row);
    return rows;
}

void KeptNodeRows::keep(std::string_view workspace_id, const std::vector<NodeRow>& rows,
                        std::int64_t data_version) {
    workspace_ = std::string(workspace_id);
    data_version_ = data_version;
    by_id_.clear();
    for (const auto& row : rows) by_id_.insert_or_assign(row.remote_id, row);
}

void KeptNodeRows::upsert(const NodeRow& row) {
    if (workspace_ == row.workspace_id) by_id_.insert_or_assign(row.remote_id, row);
}

void KeptNodeRows::remove(std::string_view workspace_id, std::string_view remote_id) {
    if (workspace_ != workspace_id) return;
    if (const auto found = by_id_.find(remote_id); found != by_id_.end()) by_id_.erase(found);
}

void KeptNodeRows::drop() {
    workspace_.reset();
    by_id_.clear();
}

}  // namespace tirva::sync
