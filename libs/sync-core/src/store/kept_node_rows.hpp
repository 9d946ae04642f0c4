// The node rows of one workspace kept in memory between listings, for a store whose owner lists
// them again and again (the daemon, every round). The store brings the copy up to date in the
// same step as each of its own row writes; a write by another connection changes SQLite's
// data_version, and the rows are then read afresh.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/sync/store/rows.hpp"

namespace tirva::sync {

class KeptNodeRows {
  public:
    // The rows of `workspace_id` in listing order (ascending remote id), when they are kept and
    // the database is still at `data_version`.
    std::optional<std::vector<NodeRow>> rows(std::string_view workspace_id,
                                             std::int64_t data_version) const;
    // Keeps `rows`, the whole listing of `workspace_id` read at `data_version`.
    void keep(std::string_view workspace_id, const std::vector<NodeRow>& rows,
              std::int64_t data_version);
    // The store's own writes, once they are in the database.
    void upsert(const NodeRow& row);
    void remove(std::string_view workspace_id, std::string_view remote_id);
    // Forgets the rows: the next listing reads them.
    void drop();
    bool holds_rows() const { return workspace_.has_value(); }

  private:
    std::optional<std::string> workspace_;  // absent: nothing kept
    std::int64_t data_version_ = 0;
    std::map<std::string, NodeRow, std::less<>> by_id_;
};

}  // namespace tirva::sync
