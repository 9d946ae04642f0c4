#include "kept_node_rows.hpp"

namespace tirva::sync {
namespace {

// `listed` with the writes in `written` (the last of each id) in place of its rows, in
// ascending remote id order as a listing gives them.
BaseRows folded(const BaseRows& listed, BaseRows& written, const std::vector<bool>& removed,
                std::string workspace_id) {
    written.index_by_id();
    const auto& before = listed.id_order();
    const auto& writes = written.id_order();
    BaseRows rows{std::move(workspace_id)};
    rows.reserve(before.size() + writes.size());
    std::size_t at = 0;
    for (const auto write : writes) {
        const auto id = written.remote_id(write);
        for (; at < before.size() && listed.remote_id(before[at]) < id; ++at) {
            rows.append_row_of(listed, before[at]);
        }
        if (at < before.size() && listed.remote_id(before[at]) == id) ++at;
        if (!removed[write]) rows.append_row_of(written, write);
    }
    for (; at < before.size(); ++at) rows.append_row_of(listed, before[at]);
    rows.index_by_id();
    return rows;
}

}  // namespace

std::shared_ptr<const BaseRows> KeptNodeRows::rows(std::string_view workspace_id,
                                                   std::int64_t data_version) {
    if (workspace_ != workspace_id || data_version != data_version_) return nullptr;
    if (!written_.empty()) {
        // A new list: the one given before stays as it was for whoever still holds it.
        listed_ =
            std::make_shared<const BaseRows>(folded(*listed_, written_, removed_, *workspace_));
        written_ = BaseRows(*workspace_);
        removed_.clear();
    }
    return listed_;
}

void KeptNodeRows::keep(std::string_view workspace_id, std::shared_ptr<const BaseRows> rows,
                        std::int64_t data_version) {
    workspace_ = std::string(workspace_id);
    data_version_ = data_version;
    listed_ = std::move(rows);
    written_ = BaseRows(*workspace_);
    removed_.clear();
}

void KeptNodeRows::upsert(const NodeRow& row) {
    if (workspace_ != row.workspace_id) return;
    written_.append(row);
    removed_.push_back(false);
}

void KeptNodeRows::remove(std::string_view workspace_id, std::string_view remote_id) {
    if (workspace_ != workspace_id) return;
    NodeRowText removal;
    removal.remote_id = remote_id;
    written_.append(removal);
    removed_.push_back(true);
}

void KeptNodeRows::drop() {
    workspace_.reset();
    listed_.reset();
    written_ = BaseRows();
    removed_.clear();
}

}  // namespace tirva::sync
