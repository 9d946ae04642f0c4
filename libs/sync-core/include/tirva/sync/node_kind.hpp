// The kind of an item (file or folder): the drive's own enumeration, shared by the server's
// records, the store, the scan and the item trees, with the same texts "file" and "folder".
#pragma once

#include "tirva/api/records.hpp"

namespace tirva::sync {

using NodeKind = api::NodeKind;

}  // namespace tirva::sync
