// The node rows of one workspace kept in memory between listings, for a store whose owner lists
// them again and again (the daemon, every round). They are held compact: the rows of the last
// listing, shared with whoever read them and never changed, and the rows the store wrote since,
// in the order of the writes. The next listing folds those writes into a new list. A write by
// another connection changes SQLite's data_version, and the rows are then read afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/sync/store/base_rows.hpp"
#include "tirva/sync/store/rows.hpp"

namespace tirva::sync {

class KeptNodeRows {
  public:
    // The rows of `workspace_id` in listing order (ascending remote id), when they are kept and
    // the database is still at `data_version`; null otherwise.
    std::shared_ptr<const BaseRows> rows(std::string_view workspace_id, std::int64_t data_version);
    // Keeps `rows`, the whole listing of `workspace_id` read at `data_version`.
    void keep(std::string_view workspace_id, std::shared_ptr<const BaseRows> rows,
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
    std::shared_ptr<const BaseRows> listed_;
    BaseRows written_;           // rows written since the listing, in the order of the writes
    std::vector<bool> removed_;  // per row of written_: its id's row was removed
};

}  // namespace tirva::sync
