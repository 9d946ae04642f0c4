// Opening the store's database: connection settings, tables, added-column migrations, indexes
// and the schema version.
#pragma once

#include <string>

#include "sqlite.hpp"
#include "tirva/sync/store/store_error.hpp"

namespace tirva::sync {

// Opens `path` (created when missing; its directory must exist) and brings the schema up to
// date. Steps that ran before a failure stay applied; the connection is closed on failure.
[[nodiscard]] StoreResult<SqliteConnection> open_database(const std::string& path);

}  // namespace tirva::sync
