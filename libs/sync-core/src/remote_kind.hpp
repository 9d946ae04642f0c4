// Where the engine meets the server's records: the record's kind in the engine's words.
#pragma once

#include "tirva/api/records.hpp"
#include "tirva/sync/vocabulary.hpp"

namespace tirva::sync {

constexpr NodeKind to_node_kind(api::NodeKind kind) {
    return kind == api::NodeKind::Folder ? NodeKind::Folder : NodeKind::File;
}

}  // namespace tirva::sync
